"""Scenario files and the error raised for scenario or control input that cannot be used."""

from __future__ import annotations

import json


class ConfigError(Exception):
    """A scenario or control request that cannot be used."""


def load_scenario(path: str) -> dict:
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    if not isinstance(scenario, dict):
        raise ConfigError("the scenario must be a JSON object")
    return scenario

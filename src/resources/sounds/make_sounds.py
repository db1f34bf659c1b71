#!/usr/bin/env python3
"""Writes the program's three short signal sounds as 16-bit mono WAV files.

    dial.wav    two rising tones: dialing has started
    hangup.wav  two falling tones: the line was hung up
    down.wav    three soft ticks: the re-identification of the call log has finished

Run it from anywhere; the files land beside this script. Standard library only.
"""
import math
import os
import struct
import wave

RATE = 22050


def tone(freq, ms, volume=0.35):
    count = int(RATE * ms / 1000)
    fade = max(1, int(RATE * 0.008))  # 8 ms ramps keep the speaker from clicking
    samples = []
    for i in range(count):
        env = min(1.0, i / fade, (count - 1 - i) / fade)
        value = math.sin(2 * math.pi * freq * i / RATE)
        value += 0.25 * math.sin(4 * math.pi * freq * i / RATE)  # a little warmth
        samples.append(volume * env * value / 1.25)
    return samples


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767))
                                 for s in samples))


write("dial.wav", tone(660, 90) + silence(40) + tone(880, 130))
write("hangup.wav", tone(880, 90) + silence(40) + tone(587, 160))
write("down.wav", tone(1175, 45, 0.2) + silence(60) + tone(1175, 45, 0.2) + silence(60)
      + tone(1568, 70, 0.2))

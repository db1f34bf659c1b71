"""The TR-064 services the simulator offers, as one table that drives both the device and
service descriptions and the dispatch of SOAP actions."""

from __future__ import annotations

from typing import Any

from .markup import xml_text

# service key -> description. Actions: name -> (needs auth, [(argument, direction, state variable)])
SERVICES: dict[str, dict[str, Any]] = {
    "deviceinfo": {
        "type": "urn:dslforum-org:service:DeviceInfo:1",
        "id": "urn:DeviceInfo-com:serviceId:DeviceInfo1",
        "control": "/upnp/control/deviceinfo",
        "scpd": "/deviceinfoSCPD.xml",
        "actions": {
            "GetInfo": (True, [
                ("NewManufacturerName", "out", "ManufacturerName"),
                ("NewManufacturerOUI", "out", "ManufacturerOUI"),
                ("NewModelName", "out", "ModelName"),
                ("NewDescription", "out", "Description"),
                ("NewProductClass", "out", "ProductClass"),
                ("NewSerialNumber", "out", "SerialNumber"),
                ("NewSoftwareVersion", "out", "SoftwareVersion"),
                ("NewHardwareVersion", "out", "HardwareVersion"),
                ("NewSpecVersion", "out", "SpecVersion"),
                ("NewProvisioningCode", "out", "ProvisioningCode"),
                ("NewUpTime", "out", "UpTime"),
                ("NewDeviceLog", "out", "DeviceLog")]),
            "GetSecurityPort": (False, [("NewSecurityPort", "out", "X_AVM-DE_SecurityPort")]),
        },
        "variables": [("ManufacturerName", "string"), ("ManufacturerOUI", "string"),
                      ("ModelName", "string"), ("Description", "string"), ("ProductClass", "string"),
                      ("SerialNumber", "string"), ("SoftwareVersion", "string"),
                      ("HardwareVersion", "string"), ("SpecVersion", "string"),
                      ("ProvisioningCode", "string"), ("UpTime", "ui4"), ("DeviceLog", "string"),
                      ("X_AVM-DE_SecurityPort", "ui2")],
    },
    "x_contact": {
        "type": "urn:dslforum-org:service:X_AVM-DE_OnTel:1",
        "id": "urn:X_AVM-DE_OnTel-com:serviceId:X_AVM-DE_OnTel1",
        "control": "/upnp/control/x_contact",
        "scpd": "/x_contactSCPD.xml",
        "actions": {
            "GetCallList": (True, [("NewCallListURL", "out", "X_AVM-DE_CallListURL")]),
            "GetPhonebookList": (True, [("NewPhonebookList", "out", "X_AVM-DE_PhonebookList")]),
            "GetPhonebook": (True, [
                ("NewPhonebookID", "in", "X_AVM-DE_PhonebookID"),
                ("NewPhonebookName", "out", "X_AVM-DE_PhonebookName"),
                ("NewPhonebookExtraID", "out", "X_AVM-DE_PhonebookExtraID"),
                ("NewPhonebookURL", "out", "X_AVM-DE_PhonebookURL")]),
        },
        "variables": [("X_AVM-DE_CallListURL", "string"), ("X_AVM-DE_PhonebookList", "string"),
                      ("X_AVM-DE_PhonebookID", "ui2"), ("X_AVM-DE_PhonebookName", "string"),
                      ("X_AVM-DE_PhonebookExtraID", "string"), ("X_AVM-DE_PhonebookURL", "string")],
    },
    "x_voip": {
        "type": "urn:dslforum-org:service:X_VoIP:1",
        "id": "urn:X_VoIP-com:serviceId:X_VoIP1",
        "control": "/upnp/control/x_voip",
        "scpd": "/x_voipSCPD.xml",
        "actions": {
            "X_AVM-DE_DialNumber": (True, [("NewX_AVM-DE_PhoneNumber", "in", "X_AVM-DE_PhoneNumber")]),
            "X_AVM-DE_DialHangup": (True, []),
            "X_AVM-DE_DialGetConfig": (True, [("NewX_AVM-DE_PhoneName", "out", "X_AVM-DE_PhoneName")]),
        },
        "variables": [("X_AVM-DE_PhoneNumber", "string"), ("X_AVM-DE_PhoneName", "string")],
    },
}

SERVICE_BY_CONTROL = {svc["control"]: key for key, svc in SERVICES.items()}
SERVICE_BY_SCPD = {svc["scpd"]: key for key, svc in SERVICES.items()}


def build_device_description(device: dict) -> bytes:
    firmware = device.get("firmware", "154.07.57")
    major, minor, patch = (firmware.split(".") + ["0", "0", "0"])[:3]
    model = device.get("model", "FRITZ!Box 7590")
    out = ['<?xml version="1.0"?>', '<root xmlns="urn:dslforum-org:device-1-0">',
           "<specVersion>", "<major>1</major>", "<minor>0</minor>", "</specVersion>",
           "<systemVersion>", f"<HW>{xml_text(device.get('hw', '226'))}</HW>",
           f"<Major>{int(major)}</Major>", f"<Minor>{int(minor)}</Minor>", f"<Patch>{int(patch)}</Patch>",
           f"<Buildnumber>{xml_text(device.get('build', '108513'))}</Buildnumber>",
           f"<Display>{xml_text(firmware)}</Display>", "</systemVersion>",
           "<device>", "<deviceType>urn:dslforum-org:device:InternetGatewayDevice:1</deviceType>",
           f"<friendlyName>{xml_text(model)}</friendlyName>", "<manufacturer>AVM</manufacturer>",
           "<manufacturerURL>www.avm.de</manufacturerURL>",
           f"<modelDescription>{xml_text(model)}</modelDescription>",
           f"<modelName>{xml_text(model)}</modelName>", "<modelNumber> - avm</modelNumber>",
           "<modelURL>www.avm.de</modelURL>",
           f"<UDN>uuid:{xml_text(device.get('udn', '1f0e2d3c-4b5a-4697-8a6b-5c4d3e2f1a0b'))}</UDN>",
           "<iconList>", "<icon>", "<mimetype>image/gif</mimetype>", "<width>118</width>",
           "<height>119</height>", "<depth>8</depth>", "<url>/ligd.gif</url>", "</icon>", "</iconList>",
           "<serviceList>"]
    for svc in SERVICES.values():
        out += ["<service>", f"<serviceType>{svc['type']}</serviceType>",
                f"<serviceId>{svc['id']}</serviceId>", f"<controlURL>{svc['control']}</controlURL>",
                f"<eventSubURL>{svc['control']}</eventSubURL>", f"<SCPDURL>{svc['scpd']}</SCPDURL>",
                "</service>"]
    out += ["</serviceList>", "<presentationURL>http://fritz.box</presentationURL>", "</device>", "</root>"]
    return ("\n".join(out) + "\n").encode("utf-8")


def build_scpd(key: str) -> bytes:
    svc = SERVICES[key]
    out = ['<?xml version="1.0"?>', '<scpd xmlns="urn:dslforum-org:service-1-0">',
           "<specVersion>", "<major>1</major>", "<minor>0</minor>", "</specVersion>", "<actionList>"]
    for name, (_, args) in svc["actions"].items():
        out += ["<action>", f"<name>{name}</name>"]
        if args:
            out.append("<argumentList>")
            for arg, direction, var in args:
                out += ["<argument>", f"<name>{arg}</name>", f"<direction>{direction}</direction>",
                        f"<relatedStateVariable>{var}</relatedStateVariable>", "</argument>"]
            out.append("</argumentList>")
        out.append("</action>")
    out += ["</actionList>", "<serviceStateTable>"]
    for var, dtype in svc["variables"]:
        out += ['<stateVariable sendEvents="no">', f"<name>{var}</name>",
                f"<dataType>{dtype}</dataType>", "</stateVariable>"]
    out += ["</serviceStateTable>", "</scpd>"]
    return ("\n".join(out) + "\n").encode("utf-8")

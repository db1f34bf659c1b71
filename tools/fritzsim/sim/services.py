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


# The services a FRITZ!Box 7590 lists besides those above: (type, service id, control path,
# SCPD path, actions). Their actions are described but not carried out: a request for one
# gets the fault for an unknown action, as the router gives for an action it does not offer.
OTHER_SERVICES: dict[str, tuple[str, str, str, str, list[str]]] = {
    "deviceconfig": ("DeviceConfig:1", "DeviceConfig-com:serviceId:DeviceConfig1", "/upnp/control/deviceconfig",
                     "/deviceconfigSCPD.xml", ["GetPersistentData", "Reboot", "X_AVM-DE_GetConfigFile"]),
    "layer3": ("Layer3Forwarding:1", "Layer3Forwarding-com:serviceId:Layer3Forwarding1",
               "/upnp/control/layer3forwarding", "/layer3forwardingSCPD.xml", ["GetDefaultConnectionService"]),
    "lanconfigsecurity": ("LANConfigSecurity:1", "LANConfigSecurity-com:serviceId:LANConfigSecurity1",
                          "/upnp/control/lanconfigsecurity", "/lanconfigsecuritySCPD.xml",
                          ["X_AVM-DE_GetCurrentUser", "X_AVM-DE_GetUserList"]),
    "mgmsrv": ("ManagementServer:1", "ManagementServer-com:serviceId:ManagementServer1", "/upnp/control/mgmsrv",
               "/mgmsrvSCPD.xml", ["GetInfo"]),
    "time": ("Time:1", "Time-com:serviceId:Time1", "/upnp/control/time", "/timeSCPD.xml", ["GetInfo"]),
    "userif": ("UserInterface:1", "UserInterface-com:serviceId:UserInterface1", "/upnp/control/userif",
               "/userifSCPD.xml", ["GetInfo", "X_AVM-DE_CheckUpdate"]),
    "x_storage": ("X_AVM-DE_Storage:1", "X_AVM-DE_Storage-com:serviceId:X_AVM-DE_Storage1",
                  "/upnp/control/x_storage", "/x_storageSCPD.xml", ["GetInfo"]),
    "x_webdav": ("X_AVM-DE_WebDAVClient:1", "X_AVM-DE_WebDAV-com:serviceId:X_AVM-DE_WebDAVClient1",
                 "/upnp/control/x_webdav", "/x_webdavSCPD.xml", ["GetInfo"]),
    "x_upnp": ("X_AVM-DE_UPnP:1", "X_AVM-DE_UPnP-com:serviceId:X_AVM-DE_UPnP1", "/upnp/control/x_upnp",
               "/x_upnpSCPD.xml", ["GetInfo"]),
    "x_speedtest": ("X_AVM-DE_Speedtest:1", "X_AVM-DE_Speedtest-com:serviceId:X_AVM-DE_Speedtest1",
                    "/upnp/control/x_speedtest", "/x_speedtestSCPD.xml", ["GetInfo"]),
    "x_remote": ("X_AVM-DE_RemoteAccess:1", "X_AVM-DE_RemoteAccess-com:serviceId:X_AVM-DE_RemoteAccess1",
                 "/upnp/control/x_remote", "/x_remoteSCPD.xml", ["GetInfo"]),
    "x_myfritz": ("X_AVM-DE_MyFritz:1", "X_AVM-DE_MyFritz-com:serviceId:X_AVM-DE_MyFritz1",
                  "/upnp/control/x_myfritz", "/x_myfritzSCPD.xml", ["GetInfo"]),
    "x_dect": ("X_AVM-DE_Dect:1", "X_AVM-DE_Dect-com:serviceId:X_AVM-DE_Dect1", "/upnp/control/x_dect",
               "/x_dectSCPD.xml", ["GetNumberOfDectEntries"]),
    "x_tam": ("X_AVM-DE_TAM:1", "X_AVM-DE_TAM-com:serviceId:X_AVM-DE_TAM1", "/upnp/control/x_tam",
              "/x_tamSCPD.xml", ["GetInfo", "GetMessageList"]),
    "x_appsetup": ("X_AVM-DE_AppSetup:1", "X_AVM-DE_AppSetup-com:serviceId:X_AVM-DE_AppSetup1",
                   "/upnp/control/x_appsetup", "/x_appsetupSCPD.xml", ["GetInfo"]),
    "x_homeauto": ("X_AVM-DE_Homeauto:1", "X_AVM-DE_Homeauto-com:serviceId:X_AVM-DE_Homeauto1",
                   "/upnp/control/x_homeauto", "/x_homeautoSCPD.xml", ["GetInfo"]),
    "x_homeplug": ("X_AVM-DE_Homeplug:1", "X_AVM-DE_Homeplug-com:serviceId:X_AVM-DE_Homeplug1",
                   "/upnp/control/x_homeplug", "/x_homeplugSCPD.xml", ["GetNumberOfDeviceEntries"]),
    "x_filelinks": ("X_AVM-DE_Filelinks:1", "X_AVM-DE_Filelinks-com:serviceId:X_AVM-DE_Filelinks1",
                    "/upnp/control/x_filelinks", "/x_filelinksSCPD.xml", ["GetNumberOfFilelinkEntries"]),
    "x_auth": ("X_AVM-DE_Auth:1", "X_AVM-DE_Auth-com:serviceId:X_AVM-DE_Auth1", "/upnp/control/x_auth",
               "/x_authSCPD.xml", ["GetInfo", "GetState"]),
    "wlan1": ("WLANConfiguration:1", "WLANConfiguration-com:serviceId:WLANConfiguration1",
              "/upnp/control/wlanconfig1", "/wlanconfigSCPD.xml", ["GetInfo", "GetSSID"]),
    "wlan2": ("WLANConfiguration:2", "WLANConfiguration-com:serviceId:WLANConfiguration2",
              "/upnp/control/wlanconfig2", "/wlanconfigSCPD.xml", ["GetInfo", "GetSSID"]),
    "wlan3": ("WLANConfiguration:3", "WLANConfiguration-com:serviceId:WLANConfiguration3",
              "/upnp/control/wlanconfig3", "/wlanconfigSCPD.xml", ["GetInfo", "GetSSID"]),
    "hosts": ("Hosts:1", "LanDeviceHosts-com:serviceId:Hosts1", "/upnp/control/hosts", "/hostsSCPD.xml",
              ["GetHostNumberOfEntries", "GetGenericHostEntry"]),
    "lanethernetifcfg": ("LANEthernetInterfaceConfig:1", "LANEthernetIfCfg-com:serviceId:LANEthernetInterfaceConfig1",
                         "/upnp/control/lanethernetifcfg", "/ethifconfigSCPD.xml", ["GetInfo"]),
    "lanhostconfigmgm": ("LANHostConfigManagement:1", "LANHCfgMgm-com:serviceId:LANHostConfigManagement1",
                         "/upnp/control/lanhostconfigmgm", "/lanhostconfigmgmSCPD.xml", ["GetInfo"]),
    "wancommonifconfig": ("WANCommonInterfaceConfig:1", "WANCIfConfig-com:serviceId:WANCommonInterfaceConfig1",
                          "/upnp/control/wancommonifconfig1", "/wancommonifconfigSCPD.xml",
                          ["GetCommonLinkProperties", "GetTotalBytesSent"]),
    "wandslifconfig": ("WANDSLInterfaceConfig:1", "WANDSLIfConfig-com:serviceId:WANDSLInterfaceConfig1",
                       "/upnp/control/wandslifconfig1", "/wandslifconfigSCPD.xml", ["GetInfo"]),
    "wandsllinkconfig": ("WANDSLLinkConfig:1", "WANDSLLinkConfig-com:serviceId:WANDSLLinkConfig1",
                         "/upnp/control/wandsllinkconfig1", "/wandsllinkconfigSCPD.xml", ["GetInfo"]),
    "wanethlinkconfig": ("WANEthernetLinkConfig:1", "WANEthernetLinkConfig-com:serviceId:WANEthernetLinkConfig1",
                         "/upnp/control/wanethlinkconfig1", "/wanethlinkconfigSCPD.xml",
                         ["GetEthernetLinkStatus"]),
    "wanpppconn": ("WANPPPConnection:1", "WANPPPConnection-com:serviceId:WANPPPConnection1",
                   "/upnp/control/wanpppconn1", "/wanpppconnSCPD.xml", ["GetInfo", "GetExternalIPAddress"]),
    "wanipconn": ("WANIPConnection:1", "WANIPConnection-com:serviceId:WANIPConnection1",
                  "/upnp/control/wanipconnection1", "/wanipconnSCPD.xml", ["GetInfo", "GetExternalIPAddress"]),
}
for _key, (_type, _id, _control, _scpd, _actions) in OTHER_SERVICES.items():
    SERVICES[_key] = {"type": "urn:dslforum-org:service:" + _type, "id": "urn:" + _id, "control": _control,
                      "scpd": _scpd, "actions": {a: None for a in _actions}, "variables": []}

# The device tree of a FRITZ!Box 7590 (firmware 7.10): the services at the top and the LAN
# and WAN devices below it, with the WAN connection device nested in the WAN device.
DEVICE_TREE: dict[str, Any] = {
    "type": "InternetGatewayDevice:1", "name": "",
    "services": ["deviceinfo", "deviceconfig", "layer3", "lanconfigsecurity", "mgmsrv", "time", "userif",
                 "x_storage", "x_webdav", "x_upnp", "x_speedtest", "x_remote", "x_myfritz", "x_voip",
                 "x_contact", "x_dect", "x_tam", "x_appsetup", "x_homeauto", "x_homeplug", "x_filelinks",
                 "x_auth"],
    "devices": [
        {"type": "LANDevice:1", "name": "LANDevice - ", "udn_tail": "6b",
         "services": ["wlan1", "wlan2", "wlan3", "hosts", "lanethernetifcfg", "lanhostconfigmgm"], "devices": []},
        {"type": "WANDevice:1", "name": "WANDevice - ", "udn_tail": "6a",
         "services": ["wancommonifconfig", "wandslifconfig"],
         "devices": [{"type": "WANConnectionDevice:1", "name": "WANConnectionDevice - ", "udn_tail": "69",
                      "services": ["wandsllinkconfig", "wanethlinkconfig", "wanpppconn", "wanipconn"],
                      "devices": []}]},
    ],
}
# Services the router writes on one line, as the 7590's description does.
ONE_LINE_SERVICES = {"x_dect", "x_tam", "wlan2", "wlan3"}
# Services written on the line of the previous one, after the comment given.
JOINED_SERVICES = {"wlan3": "<!-- 2 -->"}
# Service descriptions that answer 404 on some firmware although the device description
# lists them.
MISSING_SCPD = ["/x_speedtestSCPD.xml", "/x_filelinksSCPD.xml", "/wanethlinkconfigSCPD.xml"]
# The services of the small description ("device": {"description": "minimal"}).
MINIMAL_SERVICES = ["deviceinfo", "x_contact", "x_voip"]

SERVICE_BY_CONTROL = {svc["control"]: key for key, svc in SERVICES.items()}
SERVICE_BY_SCPD = {svc["scpd"]: key for key, svc in SERVICES.items()}


def _service_lines(key: str) -> list[str]:
    svc = SERVICES[key]
    parts = [f"<serviceType>{svc['type']}</serviceType>", f"<serviceId>{svc['id']}</serviceId>",
             f"<controlURL>{svc['control']}</controlURL>", f"<eventSubURL>{svc['control']}</eventSubURL>",
             f"<SCPDURL>{svc['scpd']}</SCPDURL>"]
    if key in ONE_LINE_SERVICES:
        return ["<service>" + "".join(parts) + "</service>"]
    return ["<service>", *parts, "</service>"]


def _device_lines(node: dict, model: str, udn: str, services: list[str] | None = None) -> list[str]:
    name = node["name"] + model
    if "udn_tail" in node:       # the sub-devices' UDNs differ in the fourth group's end
        groups = udn.split("-")
        if len(groups) == 5:
            groups[3] = groups[3][:-2] + node["udn_tail"]
        udn = "-".join(groups)
    out = ["<device>", f"<deviceType>urn:dslforum-org:device:{node['type']}</deviceType>",
           f"<friendlyName>{xml_text(name)}</friendlyName>", "<manufacturer>AVM</manufacturer>",
           "<manufacturerURL>www.avm.de</manufacturerURL>",
           f"<modelDescription>{xml_text(name)}</modelDescription>",
           f"<modelName>{xml_text(name)}</modelName>", "<modelNumber> - avm</modelNumber>",
           "<modelURL>www.avm.de</modelURL>", f"<UDN>uuid:{xml_text(udn)}</UDN>"]
    if "udn_tail" in node:
        out.append("<UPC>AVM TR-064</UPC>")
    else:
        out += ["<iconList>", "<icon>", "<mimetype>image/gif</mimetype>", "<width>118</width>",
                "<height>119</height>", "<depth>8</depth>", "<url>/ligd.gif</url>", "</icon>", "</iconList>"]
    out.append("<serviceList>")
    lines: list[str] = []
    for key in node["services"] if services is None else services:
        one = _service_lines(key)
        if key in JOINED_SERVICES and lines:
            # The router writes this one behind the previous service, with a comment between.
            lines[-1] += JOINED_SERVICES[key] + one[0]
        else:
            lines += one
    out += lines
    out.append("</serviceList>")
    if services is None and node["devices"]:
        out.append("<deviceList>")
        for child in node["devices"]:
            out += _device_lines(child, model, udn)
        out.append("</deviceList>")
    if "udn_tail" not in node:
        out.append("<presentationURL>http://fritz.box</presentationURL>")
    out.append("</device>")
    return out


def build_device_description(device: dict) -> bytes:
    """The device description: by default the 7590's tree with its nested device lists;
    with "description": "minimal" only the three services the program uses."""
    firmware = device.get("firmware", "154.07.57")
    major, minor, patch = (firmware.split(".") + ["0", "0", "0"])[:3]
    model = device.get("model", "FRITZ!Box 7590")
    udn = device.get("udn", "1f0e2d3c-4b5a-4697-8a6b-5c4d3e2f1a0b")
    out = ['<?xml version="1.0"?>', '<root xmlns="urn:dslforum-org:device-1-0">',
           "<specVersion>", "<major>1</major>", "<minor>0</minor>", "</specVersion>",
           "<systemVersion>", f"<HW>{xml_text(device.get('hw', '226'))}</HW>",
           f"<Major>{int(major)}</Major>", f"<Minor>{int(minor)}</Minor>", f"<Patch>{int(patch)}</Patch>",
           f"<Buildnumber>{xml_text(device.get('build', '108513'))}</Buildnumber>",
           f"<Display>{xml_text(firmware)}</Display>", "</systemVersion>"]
    minimal = device.get("description", "7590") == "minimal"
    out += _device_lines(DEVICE_TREE, model, udn, MINIMAL_SERVICES if minimal else None)
    out.append("</root>")
    return ("\n".join(out) + "\n").encode("utf-8")


def scpd_missing(device: dict, path: str) -> bool:
    """Whether the router answers 404 for a service description it lists."""
    if device.get("description", "7590") == "minimal":
        return SERVICE_BY_SCPD.get(path) not in MINIMAL_SERVICES
    return path in device.get("missing_scpd", MISSING_SCPD)


def build_scpd(key: str) -> bytes:
    svc = SERVICES[key]
    out = ['<?xml version="1.0"?>', '<scpd xmlns="urn:dslforum-org:service-1-0">',
           "<specVersion>", "<major>1</major>", "<minor>0</minor>", "</specVersion>", "<actionList>"]
    for name, spec in svc["actions"].items():
        args = spec[1] if spec else []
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


def build_igd_description(device: dict) -> bytes:
    """The UPnP description of the router as an internet gateway (/igddesc.xml), which UPnP
    clients read besides the TR-064 description."""
    model = xml_text(device.get("model", "FRITZ!Box 7590"))
    services = [("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1",
                 "urn:upnp-org:serviceId:WANCommonIFC1", "/igdupnp/control/WANCommonIFC1", "/igdicfgSCPD.xml"),
                ("urn:schemas-upnp-org:service:WANIPConnection:1",
                 "urn:upnp-org:serviceId:WANIPConn1", "/igdupnp/control/WANIPConn1", "/igdconnSCPD.xml")]
    out = ['<?xml version="1.0"?>', '<root xmlns="urn:schemas-upnp-org:device-1-0">',
           "<specVersion>", "<major>1</major>", "<minor>0</minor>", "</specVersion>", "<device>",
           "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>",
           f"<friendlyName>{model}</friendlyName>", "<manufacturer>AVM Berlin</manufacturer>",
           "<manufacturerURL>http://www.avm.de</manufacturerURL>",
           f"<modelDescription>{model}</modelDescription>", f"<modelName>{model}</modelName>",
           "<serviceList>"]
    for stype, sid, control, scpd in services:
        out += ["<service>", f"<serviceType>{stype}</serviceType>", f"<serviceId>{sid}</serviceId>",
                f"<controlURL>{control}</controlURL>", f"<eventSubURL>{control}</eventSubURL>",
                f"<SCPDURL>{scpd}</SCPDURL>", "</service>"]
    out += ["</serviceList>", "<presentationURL>http://fritz.box</presentationURL>", "</device>", "</root>"]
    return ("\n".join(out) + "\n").encode("utf-8")

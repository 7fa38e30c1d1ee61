#!/usr/bin/env python3
"""Composes the rendered pictures the way the editor draws them and writes
preview SVGs: the six panel variants and sheets of the widget states.

Every picture is placed with the same arithmetic as the editor: double
resolution files drawn at half size, fader caps centred on the slider
position, the knob body stretched to the knob's bounds and its marker turned
about the slider's (width, height) in the double-resolution grid, meter
segments stacked with a one-pixel overlap, LEDs fitted into their bounds.
Captions are set in the embedded faces at the sizes the editor uses.

Usage: artwork-preview.py IMAGES_DIR OUTPUT_DIR   (writes NAME.svg + list.txt)
The render script turns each SVG into a PNG.
"""

import base64
import math
import os
import sys

images_dir = ""
_cache = {}


def data_uri(name):
    if name not in _cache:
        path = os.path.join(images_dir, name + "2x.png")
        if not os.path.exists(path):
            path = os.path.join(images_dir, name + ".png")
        with open(path, "rb") as f:
            _cache[name] = "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")
    return _cache[name]


def image(name, x, y, w, h, transform=""):
    t = f' transform="{transform}"' if transform else ""
    return (f'<image x="{x:.3f}" y="{y:.3f}" width="{w:.3f}" height="{h:.3f}" preserveAspectRatio="none" '
            f'href="{data_uri(name)}"{t}/>')


def caption(x, y, w, h, s, size, weight, family="Inter", colour="#ffffff", alpha=0.95, anchor="start", inset=5):
    """A JUCE label: centred vertically, left-justified after its border unless anchor says otherwise."""
    tx = x + inset if anchor == "start" else (x + w / 2 if anchor == "middle" else x + w - inset)
    ty = y + h / 2 + size * 0.36
    return (f'<text x="{tx:.2f}" y="{ty:.2f}" font-family="{family}" font-size="{size}" font-weight="{weight}" '
            f'fill="{colour}" fill-opacity="{alpha}" text-anchor="{anchor}">{s}</text>')


# --------------------------------------------------------------- widgets ----

def fader(x, y, w, h, value, enabled, label):
    pos = 50 + (1 - value / 127) * (h - 100)
    out = [image("Slider_cap" if enabled else "Slider_cap_disabled", x, y + pos - 50, 75, 100)]
    out.append(caption(x, y + h - 20, w, 20, label, 12, 400, anchor="middle"))
    return "\n".join(out)


def knob(x, y, w, h, proportion):
    angle = 1.2 * math.pi + proportion * 1.6 * math.pi
    deg = math.degrees(angle)
    # rotate about (w, h) of the double-resolution grid, then scale by 0.5
    marker = image("Mix_knob_marker", 0, 0, 200, 200, f"translate({x} {y}) scale(0.5) rotate({deg:.3f} {w} {h})")
    return "\n".join([image("Mix_knob", x, y, w, h), marker,
                      caption(x, y + h - 20, w, 20, "MIX", 12, 500, anchor="middle")])


SEGMENTS = [(-1, 2), (-3, 2), (-6, 1), (-9, 1), (-12, 0), (-18, 0), (-24, 0), (-30, 0), (-36, 0), (-48, 0)]
COLOURS = ["Green", "Amber", "Red"]


def meter(x, y, level_db, wide):
    out = []
    yy = y
    for threshold, row in SEGMENTS:
        lit = level_db >= threshold
        name = f"Meter_{'Wide_' if wide else ''}{COLOURS[row]}_{'On' if lit else 'Off'}"
        out.append(image(name, x, yy, 50 if wide else 28, 13))
        yy += 12
    return "\n".join(out)


def meter_window(x, y, peak_db):
    if peak_db >= -3:
        name, colour = "Meter_window_Red", "#ED1C24"
    elif peak_db >= -9:
        name, colour = "Meter_window_Amber", "#FFF200"
    else:
        name, colour = "Meter_window_normal", "#666666"
    txt = "-\u221e dB" if peak_db < -60 else f"{peak_db:.1f} dB"
    return "\n".join([image(name, x, y, 60, 24),
                      caption(x + 3, y + 3, 54, 18, txt, 14.2, 400, "Fira Sans", colour, 1.0, "middle")])


def led(x, y, w, h, name):
    side = min(w, h)
    return image(name, x + (w - side) / 2, y + (h - side) / 2, side, side)


# --------------------------------------------------------------- panels -----

def panel(stereo, mode, config, connected=True):
    """Layout and states as the pedal panel sets them for a ChannelSetting (stereo or mono left),
    a Mode and a PedalModeConfig."""
    out_disabled = mode == 1 or (mode == 3 and config == 0)
    in_disabled = mode == 3 and config == 1
    if stereo:
        chassis = "Chassis_Stereo_In" if out_disabled else ("Chassis_Stereo_Out" if in_disabled else "Chassis_Stereo")
    else:
        chassis = "Chassis_Mono_In" if out_disabled else ("Chassis_Mono_Out" if in_disabled else "Chassis_Mono")
    b = [image(chassis, 0, 0, 480, 540), image("Menubar_base", 0, 0, 480, 48)]
    status = {1: "Control : ", 2: "Audio : ", 3: "Pedalboard : "}[mode]
    if config == -1:
        status += "Stereo " if stereo else "Mono L "
    else:
        status += ("OUT - " if config == 1 else "IN - ") + ("S" if stereo else "L")
    b.append(caption(169, 10, 152, 26, status.strip(), 13, 400, "Fira Sans", alpha=0.95, anchor="middle"))
    b.append(image("Hamburger_button", 443, 8, 31, 26))
    if stereo:
        faders = [(12, 143, 239, 100, "L", not out_disabled), (112, 143, 239, 100, "R", not out_disabled),
                  (293, 143, 239, 88, "L", not in_disabled), (393, 143, 239, 88, "R", not in_disabled)]
        for x, y, h, v, label, en in faders:
            b.append(fader(x, y, 75, h, v, en, label))
        out_link = "Link_Disabled" if out_disabled else "Link_On"
        in_link = "Link_Disabled" if in_disabled else "Link_On"
        b.append(image(out_link, 75, 346, 50, 50))
        b.append(image(in_link, 355, 346, 50, 50))
        b.append(meter(209, 205, -7.5, False))
        b.append(meter(242, 205, -10.5, False))
    else:
        b.append(fader(82, 146, 75, 237, 100, not out_disabled, "L"))
        b.append(fader(323, 146, 75, 237, 88, not in_disabled, "L"))
        b.append(meter(214, 205, -7.5, True))
    b.append(meter_window(210, 175, -5.2))
    b.append(image("FSW_Down", 187, 456, 108, 84))
    usb = {1: "LED_Red_On", 2: "LED_Green_On", 3: "LED_Green_On"}[mode]
    b.append(led(440, 104, 19, 19, usb))
    b.append(led(440, 56, 19, 19, "LED_Red_On"))
    b.append(knob(0, 29, 100, 104, 0.64))
    b.append(led(233, 343, 12, 12, "LED_Red_Off"))
    b.append(caption(0, 93, 100, 20, "DRY", 11, 500))
    b.append(caption(70, 93, 100, 20, "WET", 11, 500))
    b.append(caption(390, 57, 50, 20, "POWER", 11, 500))
    b.append(caption(405, 105, 50, 20, "USB", 11, 500))
    b.append(caption(214, 363, 50, 10, "STATUS", 11, 500))
    return b


def document(w, h, body, scale=1):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w * scale}" height="{h * scale}" '
            f'viewBox="0 0 {w} {h}">\n' + "\n".join(body) + "\n</svg>\n")


# --------------------------------------------------------------- sheets -----

def sheet_background(w, h):
    return [f'<rect width="{w}" height="{h}" fill="#2a1e1d"/>']


def title(x, y, s):
    return (f'<text x="{x}" y="{y}" font-family="Fira Sans" font-size="8" font-weight="500" fill="#ffffff" '
            f'fill-opacity="0.6">{s}</text>')


def states_sheet(kind):
    if kind == "leds":
        names = ["LED_Red_Off", "LED_Red_On", "LED_USB_Off", "LED_Green_On"]
        w, h = 4 * 60 + 20, 120
        b = sheet_background(w, h)
        for i, n in enumerate(names):
            b.append(led(20 + i * 60, 14, 19, 19, n))
            b.append(led(23.5 + i * 60, 50, 12, 12, n))
            b.append(title(10 + i * 60, 92, n.replace("LED_", "")))
        b.append(title(10, 112, "top: 19 x 19 (POWER, USB); below: 12 x 12 (STATUS)"))
        return document(w, h, b, 2)
    if kind == "links":
        names = ["Link_Off", "Link_On", "Link_Disabled"]
        w, h = 3 * 70 + 10, 80
        b = sheet_background(w, h)
        for i, n in enumerate(names):
            b.append(image(n, 10 + i * 70, 8, 50, 50))
            b.append(title(14 + i * 70, 72, n.replace("Link_", "")))
        return document(w, h, b, 2)
    if kind == "faders":
        w, h = 5 * 85 + 10, 270
        b = sheet_background(w, h)
        for i, (v, en) in enumerate([(127, True), (100, True), (64, True), (0, True), (64, False)]):
            # the fader over its own slot, cut out of the chassis it sits on
            chassis = "Chassis_Stereo" if en else "Chassis_Stereo_In"
            b.append(f'<svg x="{10 + i * 85}" y="10" width="75" height="239" viewBox="12 143 75 239">'
                     + image(chassis, 0, 0, 480, 540) + "</svg>")
            b.append(fader(10 + i * 85, 10, 75, 239, v, en, "L" if en else "R"))
            b.append(title(14 + i * 85, 262, f"{v}{'' if en else ' disabled'}"))
        return document(w, h, b, 2)
    if kind == "meters":
        w, h = 470, 210
        b = sheet_background(w, h)
        x = 10
        for db in (-100, -40, -20, -10, -7.5, -4, -2, 0):
            b.append(meter(x, 10, db, False))
            b.append(title(x, 146, f"{db:g}" if db > -100 else "off"))
            x += 34
        b.append(meter(x + 6, 10, -7.5, True))
        b.append(meter(x + 62, 10, -100, True))
        b.append(title(x + 6, 146, "wide -7.5"))
        b.append(title(x + 62, 146, "wide off"))
        for i, db in enumerate((-100, -12.4, -8.0, -2.5)):
            b.append(meter_window(10 + i * 70, 165, db))
        b.append(title(300, 180, "peak readout: normal, amber, red"))
        return document(w, h, b, 2)
    raise ValueError(kind)


def controls_sheet():
    w, h = 640, 130
    b = sheet_background(w, h)
    for i, p in enumerate((0.0, 0.5, 1.0)):
        b.append(knob(10 + i * 105, 8, 100, 104, p))
    b.append(image("FSW_Up", 330, 8, 108, 84))
    b.append(image("FSW_Down", 445, 8, 108, 84))
    b.append(title(350, 110, "FSW_Up"))
    b.append(title(465, 110, "FSW_Down"))
    b.append(image("Hamburger_button", 570, 10, 31, 25))
    b.append(image("Hamburger_hover", 570, 45, 31, 25))
    b.append(image("Menu_check", 610, 14, 10, 13))
    b.append(image("Scroll_up", 610, 48, 10, 4))
    b.append(image("Scroll_down", 610, 60, 10, 4))
    b.append(title(10, 124, "knob at minimum, centre and maximum"))
    return document(w, h, b, 2)


def main():
    global images_dir
    if len(sys.argv) != 3:
        sys.exit("usage: artwork-preview.py IMAGES_DIR OUTPUT_DIR")
    images_dir, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    docs = {
        "panel-stereo": document(480, 540, panel(True, 2, -1)),
        "panel-stereo-in": document(480, 540, panel(True, 1, -1)),
        "panel-stereo-out": document(480, 540, panel(True, 3, 1)),
        "panel-mono": document(480, 540, panel(False, 2, -1)),
        "panel-mono-in": document(480, 540, panel(False, 3, 0)),
        "panel-mono-out": document(480, 540, panel(False, 3, 1)),
        "panel-stereo-2x": document(480, 540, panel(True, 2, -1), 2),
        "states-meters": states_sheet("meters"),
        "states-leds": states_sheet("leds"),
        "states-links": states_sheet("links"),
        "states-faders": states_sheet("faders"),
        "states-controls": controls_sheet(),
    }
    for name, text in docs.items():
        with open(os.path.join(out, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(out, "list.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(docs) + "\n")


if __name__ == "__main__":
    main()

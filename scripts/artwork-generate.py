#!/usr/bin/env python3
"""Writes the SVG sources of every editor picture into Resources/Artwork/.

Each picture is drawn in its normal-resolution coordinate system; the render
script rasterises the same source at 1x and 2x.  The pedal layout constants
below are the widget bounds the editor uses, so slots, seats and scales land
exactly under the widgets that are drawn over them.

Usage: artwork-generate.py OUTPUT_DIR
Writes one NAME.svg per picture plus manifest.txt (name, 1x size, 2x size, mode).
"""

import math
import os
import sys

# ---------------------------------------------------------------- palette ---
BODY_TOP = "#3e2927"
BODY_MID = "#2d1d1c"
BODY_BOTTOM = "#1e1413"
PLATE = "#1f1615"
INK = "#ffffff"
SANS = "Fira Sans"
LABEL_SANS = "Inter"

# ---------------------------------------------------------------- layout ----
EDITOR_W, EDITOR_H = 480, 540
MENUBAR_H = 48
FADER_W, FADER_H = 75, 239
FADER_Y = 143
STEREO_OUT_X = (12, 112)
STEREO_IN_X = (293, 393)
MONO_OUT_X, MONO_IN_X = 82, 323
MONO_FADER_Y, MONO_FADER_H = 146, 237
CAP_INSET = 50  # a quarter of the double-resolution cap height
KNOB = (0, 29, 100, 104)
LINKS = ((75, 346), (355, 346))
LINK_SIZE = 50
POWER_LED, USB_LED = (440, 56), (440, 104)
LED_SIZE = 19
STATUS_LED = (233, 343, 12, 12)
METER_WELL = (202, 168, 76, 166)
FOOTSWITCH = (187, 456, 108, 84)
OUTPUT_PLATE = (5, 137, 189, 272)
INPUT_PLATE = (286, 137, 189, 272)

# dB marks of the level faders: (label, slider value 0..127)
FADER_MARKS = [("+6", 127.0), ("+3", 63.5 * 10 ** (3 / 20)), ("0", 63.5),
               ("-6", 63.5 * 10 ** (-6 / 20)), ("-12", 63.5 * 10 ** (-12 / 20)),
               ("-\u221e", 0.0)]


def fmt(v):
    s = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}" preserveAspectRatio="none">\n'
            f'<defs>{defs}</defs>\n{body}\n</svg>\n')


def text(x, y, s, size, weight=500, alpha=0.7, anchor="middle", family=SANS, spacing=0.0, fill=INK):
    return (f'<text x="{fmt(x)}" y="{fmt(y)}" font-family="{family}" font-size="{fmt(size)}" '
            f'font-weight="{weight}" fill="{fill}" fill-opacity="{fmt(alpha)}" text-anchor="{anchor}" '
            f'letter-spacing="{fmt(spacing)}">{s}</text>')


def blur(fid, sd):
    return (f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur stdDeviation="{fmt(sd)}"/></filter>')


def lin(gid, stops, x1=0, y1=0, x2=0, y2=1):
    s = "".join(f'<stop offset="{fmt(o)}" stop-color="{c}" stop-opacity="{fmt(a)}"/>' for o, c, a in stops)
    return f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{s}</linearGradient>'


def rad(gid, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None):
    fx = cx if fx is None else fx
    fy = cy if fy is None else fy
    s = "".join(f'<stop offset="{fmt(o)}" stop-color="{c}" stop-opacity="{fmt(a)}"/>' for o, c, a in stops)
    return (f'<radialGradient id="{gid}" cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r)}" '
            f'fx="{fmt(fx)}" fy="{fmt(fy)}">{s}</radialGradient>')


# Shared gradients: a recess is dark at its upper edge and catches light on its
# lower lip; a raised part is the other way round.
RECESS_EDGE = lin("recessEdge", [(0, "#000000", 0.75), (0.5, "#000000", 0.25), (1, "#ffffff", 0.10)])
RAISED_EDGE = lin("raisedEdge", [(0, "#ffffff", 0.16), (0.5, "#ffffff", 0.03), (1, "#000000", 0.45)])


def slider_pos(top, height, value):
    """Centre of the cap for a value, as the fader's slider layout computes it."""
    start = top + CAP_INSET
    size = height - 2 * CAP_INSET
    return start + (1.0 - value / 127.0) * size


# ---------------------------------------------------------------- chassis ---

def fader_slot(x, top, height, scale_side):
    """A fader slot under a fader whose bounds start at (x, top); scale_side is
    'both', 'left' or 'right' for where the dB labels go (or None)."""
    cx = x + FADER_W / 2
    y0 = slider_pos(top, height, 127)
    y1 = slider_pos(top, height, 0)
    out = []
    sx, sy, sw, sh = cx - 3.5, y0 - 12, 7, (y1 - y0) + 24
    out.append(f'<rect x="{fmt(sx - 1)}" y="{fmt(sy - 1)}" width="{fmt(sw + 2)}" height="{fmt(sh + 2)}" rx="4.5" '
               f'fill="url(#recessEdge)"/>')
    out.append(f'<rect x="{fmt(sx)}" y="{fmt(sy)}" width="{fmt(sw)}" height="{fmt(sh)}" rx="3.5" fill="url(#slotFill)"/>')
    for label, v in FADER_MARKS:
        y = round(slider_pos(top, height, v)) + 0.5
        major = label in ("0", "+6", "-\u221e")
        ln = 7 if major else 5
        a = 0.55 if major else 0.35
        for side in (-1, 1):
            xa = cx + side * 23
            xb = cx + side * (23 + ln)
            out.append(f'<line x1="{fmt(xa)}" y1="{fmt(y)}" x2="{fmt(xb)}" y2="{fmt(y)}" stroke="#ffffff" '
                       f'stroke-opacity="{a}" stroke-width="1"/>')
    return "\n".join(out), cx


def fader_labels(x_centre, top, height, anchor="middle"):
    out = []
    for label, v in FADER_MARKS:
        y = round(slider_pos(top, height, v)) + 0.5
        out.append(text(x_centre, y + 2.6, label, 7.5, 500, 0.55, anchor))
    return "\n".join(out)


def plate(box, caption, dim):
    x, y, w, h = box
    out = [f'<rect x="{x - 1}" y="{y - 1}" width="{w + 2}" height="{h + 2}" rx="9" fill="url(#recessEdge)"/>',
           f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="8" fill="url(#plateFill)"/>',
           f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="8" fill="url(#grain)" opacity="0.5"/>']
    cx = x + w / 2
    cap_y = y + 16
    tw = len(caption) * 7.2 + 10
    out.append(text(cx, cap_y + 4, caption, 11, 600, 0.82, spacing=2.2))
    for side in (-1, 1):
        xa = cx + side * (tw / 2 + 4)
        xb = x + 12 if side < 0 else x + w - 12
        out.append(f'<line x1="{fmt(xa)}" y1="{cap_y + 0.5}" x2="{fmt(xb)}" y2="{cap_y + 0.5}" stroke="#ffffff" '
                   f'stroke-opacity="0.22" stroke-width="1"/>')
    return out


def link_seat(x, y):
    cx, cy = x + LINK_SIZE / 2, y + LINK_SIZE / 2
    return "\n".join([
        f'<circle cx="{cx}" cy="{cy}" r="17.5" fill="url(#recessEdge)"/>',
        f'<circle cx="{cx}" cy="{cy}" r="16.5" fill="#120c0c"/>',
        text(cx, y + LINK_SIZE + 8, "LINK", 7.5, 600, 0.5, spacing=1.2),
    ])


def led_seat(cx, cy, r):
    return "\n".join([
        f'<circle cx="{fmt(cx)}" cy="{fmt(cy + 0.6)}" r="{fmt(r + 1.6)}" fill="#ffffff" fill-opacity="0.08"/>',
        f'<circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r + 1.5)}" fill="url(#bezel)"/>',
        f'<circle cx="{fmt(cx)}" cy="{fmt(cy)}" r="{fmt(r)}" fill="#070404"/>',
    ])


def knob_seat():
    x, y, w, h = KNOB
    cx, cy = x + w / 2, y + h / 2
    out = [f'<circle cx="{cx}" cy="{cy}" r="27" fill="url(#recessEdge)"/>',
           f'<circle cx="{cx}" cy="{cy}" r="26" fill="#150e0e"/>']
    for i in range(11):
        a = math.radians(-144 + i * 28.8)
        major = i in (0, 5, 10)
        r0, r1 = (29, 33) if major else (29.5, 31.5)
        out.append(f'<line x1="{fmt(cx + r0 * math.sin(a))}" y1="{fmt(cy - r0 * math.cos(a))}" '
                   f'x2="{fmt(cx + r1 * math.sin(a))}" y2="{fmt(cy - r1 * math.cos(a))}" stroke="#ffffff" '
                   f'stroke-opacity="{0.7 if major else 0.4}" stroke-width="{1.4 if major else 1}" '
                   f'stroke-linecap="round"/>')
    return "\n".join(out)


def meter_well():
    x, y, w, h = METER_WELL
    out = [f'<rect x="{x - 1}" y="{y - 1}" width="{w + 2}" height="{h + 2}" rx="7" fill="url(#recessEdge)"/>',
           f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="6" fill="#0b0707"/>',
           f'<rect x="{x + 1}" y="{y + 1}" width="{w - 2}" height="6" rx="5" fill="#000000" fill-opacity="0.35"/>']
    out.append(text(x + w / 2, y - 5, "PEAK", 7.5, 600, 0.5, spacing=1.5))
    return "\n".join(out)


def footswitch_seat():
    x, y, w, h = FOOTSWITCH
    cx, cy = x + w / 2, y + h / 2
    return "\n".join([
        f'<circle cx="{cx}" cy="{cy}" r="41" fill="url(#recessEdge)"/>',
        f'<circle cx="{cx}" cy="{cy}" r="40" fill="#100a0a"/>',
    ])


def chassis(mono, active):
    """active: 'both', 'in' (input section lit, output dimmed) or 'out'."""
    defs = [RECESS_EDGE, RAISED_EDGE,
            lin("bodyFill", [(0, BODY_TOP, 1), (0.45, BODY_MID, 1), (1, BODY_BOTTOM, 1)]),
            lin("plateFill", [(0, "#1a1212", 1), (1, "#241a19", 1)]),
            lin("slotFill", [(0, "#000000", 1), (0.2, "#080404", 1), (1, "#150d0d", 1)]),
            lin("bezel", [(0, "#8c8584", 1), (0.5, "#4a4342", 1), (1, "#1c1817", 1)]),
            lin("menuShadow", [(0, "#000000", 0.55), (1, "#000000", 0)]),
            '<filter id="noise" x="0" y="0" width="100%" height="100%">'
            '<feTurbulence type="fractalNoise" baseFrequency="1.1" numOctaves="2" seed="7"/>'
            '<feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  0 0 0 0.05 0"/>'
            '</filter>',
            '<pattern id="grain" patternUnits="userSpaceOnUse" width="480" height="540">'
            '<rect width="480" height="540" filter="url(#noise)"/></pattern>']
    b = [f'<rect width="{EDITOR_W}" height="{EDITOR_H}" fill="#0e0909"/>',
         f'<rect x="1" y="1" width="{EDITOR_W - 2}" height="{EDITOR_H - 2}" rx="14" fill="url(#bodyFill)"/>',
         f'<rect x="1" y="1" width="{EDITOR_W - 2}" height="{EDITOR_H - 2}" rx="14" fill="url(#grain)"/>',
         f'<rect x="1.5" y="1.5" width="{EDITOR_W - 3}" height="{EDITOR_H - 3}" rx="13.5" fill="none" '
         f'stroke="url(#raisedEdge)" stroke-width="1"/>',
         f'<rect x="0" y="{MENUBAR_H}" width="{EDITOR_W}" height="9" fill="url(#menuShadow)"/>']
    b.append(knob_seat())
    b.append(led_seat(POWER_LED[0] + LED_SIZE / 2, POWER_LED[1] + LED_SIZE / 2, 7))
    b.append(led_seat(USB_LED[0] + LED_SIZE / 2, USB_LED[1] + LED_SIZE / 2, 7))
    sx, sy, sw, sh = STATUS_LED
    b.append(led_seat(sx + sw / 2, sy + sh / 2, 4.6))
    b.append(meter_well())
    b.append(footswitch_seat())
    b.append(text(240, 439, "VELLICOR", 20, 500, 0.86, spacing=7))
    b.append(f'<line x1="182" y1="447.5" x2="298" y2="447.5" stroke="#ffffff" stroke-opacity="0.18"/>')

    sections = []
    for box, caption, is_output in ((OUTPUT_PLATE, "OUTPUT", True), (INPUT_PLATE, "INPUT", False)):
        dim = (active == "in" and is_output) or (active == "out" and not is_output)
        part = plate(box, caption, dim)
        if mono:
            x = MONO_OUT_X if is_output else MONO_IN_X
            slot, cx = fader_slot(x, MONO_FADER_Y, MONO_FADER_H, None)
            part.append(slot)
            # labels on the side away from the meters
            lx = cx - 33 if is_output else cx + 33
            part.append(fader_labels(lx, MONO_FADER_Y, MONO_FADER_H, "end" if is_output else "start"))
        else:
            xs = STEREO_OUT_X if is_output else STEREO_IN_X
            for x in xs:
                part.append(fader_slot(x, FADER_Y, FADER_H, None)[0])
            mid = (xs[0] + xs[1] + FADER_W) / 2
            part.append(fader_labels(mid, FADER_Y, FADER_H))
            lx, ly = LINKS[0] if is_output else LINKS[1]
            part.append(link_seat(lx, ly))
        if dim:
            x, y, w, h = box
            part.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="8" fill="#0a0606" fill-opacity="0.62"/>')
        sections.append("\n".join(part))
    b.extend(sections)
    return svg(EDITOR_W, EDITOR_H, "\n".join(b), "".join(defs))


# ---------------------------------------------------------------- widgets ---

def menubar():
    defs = [lin("bar", [(0, "#241a19", 1), (1, "#160f0f", 1)]),
            lin("pill", [(0, "#000000", 0.55), (1, "#000000", 0.3)]), RECESS_EDGE]
    b = [f'<rect width="480" height="48" fill="url(#bar)"/>',
         '<rect x="0" y="0" width="480" height="1" fill="#ffffff" fill-opacity="0.08"/>',
         '<rect x="0" y="46" width="480" height="1" fill="#000000" fill-opacity="0.6"/>',
         '<rect x="0" y="47" width="480" height="1" fill="#ffffff" fill-opacity="0.07"/>',
         '<rect x="165" y="9" width="160" height="28" rx="14" fill="url(#recessEdge)"/>',
         '<rect x="166" y="10" width="158" height="26" rx="13" fill="#0d0808"/>']
    return svg(480, 48, "\n".join(b), "".join(defs))


def hamburger(hover):
    b = []
    if hover:
        b.append('<rect x="1" y="1" width="29" height="23" rx="4" fill="#ffffff" fill-opacity="0.12"/>')
    a = 0.98 if hover else 0.72
    for y in (7.5, 12.5, 17.5):
        b.append(f'<line x1="9" y1="{y}" x2="22" y2="{y}" stroke="#ffffff" stroke-opacity="{a}" '
                 f'stroke-width="1.8" stroke-linecap="round"/>')
    return svg(31, 25, "\n".join(b))


def menu_check():
    return svg(10, 13, '<path d="M1.4 7.2 L4 10.4 L8.6 2.6" fill="none" stroke="#ffffff" stroke-width="1.7" '
                       'stroke-linecap="round" stroke-linejoin="round"/>')


def scroll_arrow(up):
    d = "M1 4 L5 0.4 L9 4 Z" if up else "M1 0 L5 3.6 L9 0 Z"
    return svg(10, 4, f'<path d="{d}" fill="#ffffff" fill-opacity="0.85"/>')


def footswitch(down):
    w, h = 108, 84
    cx, cy = 54, 42
    r_cap = 25.5 if down else 27
    defs = [blur("sh", 2.4 if down else 3.2), blur("soft", 1.2),
            lin("nut", [(0, "#9a9392", 1), (0.45, "#5c5655", 1), (1, "#262221", 1)], 0, 0, 0.35, 1),
            rad("cap", [(0, "#e6e3e2", 1), (0.35, "#a9a4a3", 1), (0.7, "#6a6463", 1), (0.9, "#8e8887", 1),
                        (1, "#3c3837", 1)],
                0.5, 0.42 if not down else 0.46, 0.6, 0.45, 0.25 if not down else 0.35),
            rad("glow", [(0, "#ff3b2a", 0.0), (0.78, "#ff3b2a", 0.0), (0.88, "#ff3b2a", 0.35), (1, "#ff3b2a", 0)]),
            lin("rim", [(0, "#ffffff", 0.55), (0.5, "#ffffff", 0.05), (1, "#000000", 0.5)])]
    hexpts = " ".join(f"{fmt(cx + 37 * math.cos(math.radians(60 * i)))},{fmt(cy + 37 * math.sin(math.radians(60 * i)))}"
                      for i in range(6))
    off = 2.0 if down else 4.0
    b = [f'<ellipse cx="{cx}" cy="{cy + off}" rx="38" ry="36" fill="#000000" fill-opacity="0.7" filter="url(#sh)"/>',
         f'<polygon points="{hexpts}" fill="url(#nut)" stroke="#000000" stroke-opacity="0.5" stroke-width="0.8"/>',
         f'<circle cx="{cx}" cy="{cy}" r="31" fill="#1a1616"/>',
         f'<circle cx="{cx}" cy="{cy}" r="31" fill="none" stroke="url(#rim)" stroke-width="1"/>',
         f'<circle cx="{cx}" cy="{cy + off * 0.5}" r="{r_cap + 1}" fill="#000000" fill-opacity="0.6" filter="url(#soft)"/>',
         f'<circle cx="{cx}" cy="{cy}" r="{r_cap}" fill="url(#cap)"/>']
    for rr in (r_cap * 0.78, r_cap * 0.52):
        b.append(f'<circle cx="{cx}" cy="{cy}" r="{fmt(rr)}" fill="none" stroke="#000000" stroke-opacity="0.13" '
                 f'stroke-width="0.8"/>')
        b.append(f'<circle cx="{cx}" cy="{cy + 0.6}" r="{fmt(rr)}" fill="none" stroke="#ffffff" '
                 f'stroke-opacity="0.18" stroke-width="0.6"/>')
    b.append(f'<circle cx="{cx}" cy="{cy}" r="{r_cap - 0.4}" fill="none" stroke="url(#rim)" stroke-width="0.8"/>')
    b.append(f'<ellipse cx="{cx}" cy="{fmt(cy - r_cap * 0.5)}" rx="{fmt(r_cap * 0.55)}" ry="{fmt(r_cap * 0.28)}" '
             f'fill="#ffffff" fill-opacity="{0.22 if down else 0.38}" filter="url(#soft)"/>')
    if down:
        b.append(f'<circle cx="{cx}" cy="{cy}" r="{r_cap}" fill="#000000" fill-opacity="0.18"/>')
    return svg(w, h, "\n".join(b), "".join(defs))


def led(kind):
    """kind: red_off, red_on, green_on, usb_off."""
    c = 9.5
    colours = {
        "red_off": ("#5a1512", "#2a0706", "#140303", None),
        "usb_off": ("#3a3d39", "#1a1c1a", "#0b0c0b", None),
        "red_on": ("#ffd6c8", "#ff2a17", "#a80a00", "#ff2a17"),
        "green_on": ("#dbffd2", "#34ff4e", "#0a8f1c", "#34ff4e"),
    }[kind]
    inner, mid, edge, halo = colours
    defs = [rad("dome", [(0, inner, 1), (0.55, mid, 1), (1, edge, 1)], 0.5, 0.45, 0.55, 0.45, 0.3),
            lin("spec", [(0, "#ffffff", 0.75 if halo else 0.4), (1, "#ffffff", 0)])]
    b = []
    if halo:
        defs.append(rad("halo", [(0, halo, 0.75), (0.55, halo, 0.32), (1, halo, 0)]))
        b.append(f'<circle cx="{c}" cy="{c}" r="9.5" fill="url(#halo)"/>')
    b += [f'<circle cx="{c}" cy="{c}" r="5.6" fill="url(#dome)"/>',
          f'<circle cx="{c}" cy="{c}" r="5.6" fill="none" stroke="#000000" stroke-opacity="0.45" stroke-width="0.6"/>',
          f'<ellipse cx="{c}" cy="{c - 2.6}" rx="3" ry="1.7" fill="url(#spec)"/>']
    return svg(19, 19, "\n".join(b), "".join(defs))


def chain(linked, alpha):
    """Two chain links; apart when not linked."""
    gap = 0 if linked else 3.2
    parts = []
    for sgn in (-1, 1):
        d = sgn * (4.2 + gap / 2)
        parts.append(f'<rect x="{fmt(-6 + d)}" y="-3.2" width="12" height="6.4" rx="3.2" fill="none" '
                     f'stroke="#ffffff" stroke-opacity="{alpha}" stroke-width="1.7"/>')
    if not linked:
        for sgn in (-1, 1):
            parts.append(f'<line x1="{fmt(sgn * 0.6)}" y1="{fmt(-5.4 * sgn)}" x2="{fmt(sgn * 1.4)}" '
                         f'y2="{fmt(-7.6 * sgn)}" stroke="#ffffff" stroke-opacity="{alpha * 0.8}" '
                         f'stroke-width="1.2" stroke-linecap="round"/>')
    return f'<g transform="translate(25 25) rotate(-45)">{"".join(parts)}</g>'


def link(state):
    """state: off, on, disabled."""
    defs = [blur("sh", 1.6), blur("glow", 1.8),
            lin("btn", [(0, "#4a4141", 1), (1, "#1d1818", 1)]),
            lin("btnDown", [(0, "#1c1717", 1), (1, "#3a3232", 1)]),
            lin("btnDis", [(0, "#241e1e", 1), (1, "#191414", 1)]),
            lin("rim", [(0, "#ffffff", 0.35), (0.5, "#ffffff", 0.04), (1, "#000000", 0.5)])]
    b = [f'<circle cx="25" cy="{26.5 if state != "on" else 25.8}" r="14.5" fill="#000000" fill-opacity="0.7" '
         f'filter="url(#sh)"/>']
    if state == "on":
        b.append('<circle cx="25" cy="25" r="15.2" fill="none" stroke="#ffd9a0" stroke-opacity="0.55" '
                 'stroke-width="2" filter="url(#glow)"/>')
        b.append('<circle cx="25" cy="25" r="14" fill="url(#btnDown)"/>')
        b.append('<circle cx="25" cy="25" r="14" fill="none" stroke="#ffd9a0" stroke-opacity="0.85" stroke-width="1.1"/>')
        b.append(chain(True, 0.97))
    elif state == "off":
        b.append('<circle cx="25" cy="25" r="14" fill="url(#btn)"/>')
        b.append('<circle cx="25" cy="25" r="13.6" fill="none" stroke="url(#rim)" stroke-width="0.9"/>')
        b.append(chain(False, 0.6))
    else:
        b.append('<circle cx="25" cy="25" r="14" fill="url(#btnDis)"/>')
        b.append('<circle cx="25" cy="25" r="13.6" fill="none" stroke="#ffffff" stroke-opacity="0.06" stroke-width="0.9"/>')
        b.append(chain(False, 0.16))
    return svg(50, 50, "\n".join(b), "".join(defs))


METER_COLOURS = {
    "Green": ("#0d2a10", "#7dff8a", "#26c636"),
    "Amber": ("#2f2107", "#ffd27a", "#f29a0c"),
    "Red": ("#300b09", "#ff8b7c", "#e8231a"),
}


def meter_segment(colour, on, wide):
    w = 50 if wide else 28
    off_fill, hi, lo = METER_COLOURS[colour]
    defs = [lin("lit", [(0, hi, 1), (0.45, lo, 1), (1, lo, 1)]),
            lin("unlit", [(0, off_fill, 1), (1, off_fill, 1)]),
            lin("gloss", [(0, "#ffffff", 0.35 if on else 0.07), (1, "#ffffff", 0)])]
    body_w = w - 3
    b = []
    if on:
        b.append(f'<rect x="1" y="1" width="{w - 2}" height="11" rx="2" fill="{lo}" fill-opacity="0.35"/>')
    b += [f'<rect x="1.5" y="1.5" width="{body_w}" height="10" rx="1.5" fill="url(#{"lit" if on else "unlit"})"/>',
          f'<rect x="2" y="2" width="{body_w - 1}" height="3.5" rx="1" fill="url(#gloss)"/>',
          f'<rect x="1.5" y="1.5" width="{body_w}" height="10" rx="1.5" fill="none" stroke="#000000" '
          f'stroke-opacity="0.5" stroke-width="0.6"/>']
    return svg(w, 13, "\n".join(b), "".join(defs))


def meter_window(kind):
    accent = {"normal": None, "Amber": "#ffb21a", "Red": "#ff2d1f"}[kind]
    defs = [lin("lcd", [(0, "#040202", 1), (1, "#120b0b", 1)]),
            lin("edge", [(0, "#000000", 0.7), (1, "#ffffff", 0.12)])]
    b = ['<rect x="0.5" y="0.5" width="59" height="23" rx="4" fill="url(#lcd)"/>']
    if accent:
        defs.append(rad("wash", [(0, accent, 0.22), (1, accent, 0.04)], 0.5, 0.5, 0.7))
        b.append('<rect x="0.5" y="0.5" width="59" height="23" rx="4" fill="url(#wash)"/>')
        b.append(f'<rect x="1" y="1" width="58" height="22" rx="3.5" fill="none" stroke="{accent}" '
                 f'stroke-opacity="0.85" stroke-width="1"/>')
    else:
        b.append('<rect x="1" y="1" width="58" height="22" rx="3.5" fill="none" stroke="#ffffff" '
                 'stroke-opacity="0.12" stroke-width="1"/>')
    b.append('<rect x="0.5" y="0.5" width="59" height="23" rx="4" fill="none" stroke="url(#edge)" stroke-width="1"/>')
    return svg(60, 24, "\n".join(b), "".join(defs))


# The knob picture is stretched by the editor from 100 x 100 to 100 x 104 and
# the marker turns about the slider's (width, height) in the double-resolution
# grid, i.e. (50, 52) here.  The body is pre-squashed so it lands as a circle
# centred on that pivot.
KNOB_PIVOT = (50, 52)
KNOB_SQUASH = 100 / 104


def mix_knob():
    defs = [blur("sh", 2.6), blur("soft", 0.8),
            lin("skirt", [(0, "#4a4444", 1), (0.5, "#242121", 1), (1, "#0c0b0b", 1)]),
            lin("top", [(0, "#3f3b3b", 1), (1, "#181616", 1)]),
            rad("sheen", [(0, "#ffffff", 0.22), (1, "#ffffff", 0)], 0.5, 0.2, 0.55),
            lin("rim", [(0, "#ffffff", 0.4), (0.5, "#ffffff", 0.03), (1, "#000000", 0.55)])]
    cx, cy = 50, 50
    b = [f'<g transform="translate(0 {fmt(cy)}) scale(1 {fmt(KNOB_SQUASH)}) translate(0 {fmt(-cy)})">',
         f'<circle cx="{cx}" cy="{cy + 3.5}" r="24.5" fill="#000000" fill-opacity="0.75" filter="url(#sh)"/>',
         f'<circle cx="{cx}" cy="{cy}" r="24" fill="url(#skirt)"/>']
    for i in range(60):
        a = math.radians(i * 6)
        b.append(f'<line x1="{fmt(cx + 20.8 * math.sin(a))}" y1="{fmt(cy - 20.8 * math.cos(a))}" '
                 f'x2="{fmt(cx + 23.6 * math.sin(a))}" y2="{fmt(cy - 23.6 * math.cos(a))}" stroke="#000000" '
                 f'stroke-opacity="0.45" stroke-width="0.9"/>')
    b += [f'<circle cx="{cx}" cy="{cy}" r="23.6" fill="none" stroke="url(#rim)" stroke-width="0.8"/>',
          f'<circle cx="{cx}" cy="{cy + 1.2}" r="19" fill="#000000" fill-opacity="0.6" filter="url(#soft)"/>',
          f'<circle cx="{cx}" cy="{cy}" r="18.5" fill="url(#top)"/>',
          f'<circle cx="{cx}" cy="{cy}" r="18.5" fill="url(#sheen)"/>',
          f'<circle cx="{cx}" cy="{cy}" r="18.1" fill="none" stroke="url(#rim)" stroke-width="0.8"/>',
          '</g>']
    return svg(100, 100, "\n".join(b), "".join(defs))


def mix_knob_marker():
    px, py = KNOB_PIVOT
    b = [f'<line x1="{px}" y1="{py - 7}" x2="{px}" y2="{py - 16.5}" stroke="#000000" stroke-opacity="0.5" '
         f'stroke-width="3.4" stroke-linecap="round"/>',
         f'<line x1="{px}" y1="{py - 7}" x2="{px}" y2="{py - 16.5}" stroke="#ffffff" stroke-opacity="0.95" '
         f'stroke-width="2" stroke-linecap="round"/>',
         f'<circle cx="{px}" cy="{py - 21.8}" r="1" fill="#ffffff" fill-opacity="0.9"/>']
    return svg(100, 100, "\n".join(b))


def slider_cap(disabled):
    cx, cy, w, h = 37.5, 50, 42, 56
    x0, y0 = cx - w / 2, cy - h / 2
    if disabled:
        top, mid, bot, line_a, ridge_a = "#2a2626", "#1c1919", "#121010", 0.22, 0.05
    else:
        top, mid, bot, line_a, ridge_a = "#575252", "#2c2828", "#121010", 0.95, 0.12
    defs = [blur("sh", 3),
            lin("body", [(0, top, 1), (0.48, mid, 1), (0.52, "#141212", 1), (1, bot, 1)]),
            lin("upper", [(0, "#ffffff", 0.10), (1, "#ffffff", 0)]),
            lin("rim", [(0, "#ffffff", 0.38 if not disabled else 0.12), (0.5, "#ffffff", 0.02),
                        (1, "#000000", 0.6)])]
    b = [f'<rect x="{x0 - 1}" y="{y0 + 4}" width="{w + 2}" height="{h}" rx="6" fill="#000000" '
         f'fill-opacity="0.75" filter="url(#sh)"/>',
         f'<rect x="{x0}" y="{y0}" width="{w}" height="{h}" rx="5" fill="url(#body)"/>',
         f'<rect x="{x0 + 1}" y="{y0 + 1}" width="{w - 2}" height="{h / 2 - 3}" rx="4" fill="url(#upper)"/>']
    for k in range(1, 4):
        for sgn in (-1, 1):
            y = cy + sgn * (5 + k * 5.5)
            b.append(f'<line x1="{x0 + 5}" y1="{fmt(y)}" x2="{x0 + w - 5}" y2="{fmt(y)}" stroke="#000000" '
                     f'stroke-opacity="0.55" stroke-width="0.9"/>')
            b.append(f'<line x1="{x0 + 5}" y1="{fmt(y + 0.9)}" x2="{x0 + w - 5}" y2="{fmt(y + 0.9)}" '
                     f'stroke="#ffffff" stroke-opacity="{ridge_a}" stroke-width="0.7"/>')
    b += [f'<rect x="{x0 + 3}" y="{cy - 1}" width="{w - 6}" height="2" rx="1" fill="#ffffff" fill-opacity="{line_a}"/>',
          f'<rect x="{x0 + 0.5}" y="{y0 + 0.5}" width="{w - 1}" height="{h - 1}" rx="4.5" fill="none" '
          f'stroke="url(#rim)" stroke-width="1"/>']
    return svg(75, 100, "\n".join(b), "".join(defs))


# ---------------------------------------------------------------- table -----
# name -> (svg, 1x size, 2x size or None, 'rgb' | 'rgba')
def pictures():
    p = {}
    for mono in (False, True):
        for active, suffix in (("both", ""), ("in", "_In"), ("out", "_Out")):
            p[f"Chassis_{'Mono' if mono else 'Stereo'}{suffix}"] = (chassis(mono, active), (480, 540), (960, 1080), "rgb")
    p["Menubar_base"] = (menubar(), (480, 48), (960, 96), "rgba")
    p["Hamburger_button"] = (hamburger(False), (31, 25), None, "rgba")
    p["Hamburger_hover"] = (hamburger(True), (31, 25), None, "rgba")
    p["Menu_check"] = (menu_check(), (10, 13), None, "rgba")
    p["Scroll_up"] = (scroll_arrow(True), (10, 4), None, "rgba")
    p["Scroll_down"] = (scroll_arrow(False), (10, 4), None, "rgba")
    p["FSW_Up"] = (footswitch(False), (108, 84), (216, 169), "rgba")
    p["FSW_Down"] = (footswitch(True), (108, 84), (218, 170), "rgba")
    p["LED_Red_Off"] = (led("red_off"), (19, 19), (38, 38), "rgba")
    p["LED_Red_On"] = (led("red_on"), (19, 19), (38, 38), "rgba")
    p["LED_Green_On"] = (led("green_on"), (19, 19), (38, 38), "rgba")
    p["LED_USB_Off"] = (led("usb_off"), (19, 19), (38, 38), "rgba")
    p["Link_Off"] = (link("off"), (50, 50), (100, 100), "rgba")
    p["Link_On"] = (link("on"), (50, 50), (100, 100), "rgba")
    p["Link_Disabled"] = (link("disabled"), (50, 50), (100, 100), "rgba")
    for wide in (False, True):
        for colour in ("Green", "Amber", "Red"):
            for on in (False, True):
                name = f"Meter_{'Wide_' if wide else ''}{colour}_{'On' if on else 'Off'}"
                size = (50, 13) if wide else (28, 13)
                p[name] = (meter_segment(colour, on, wide), size, (size[0] * 2, 26), "rgba")
    p["Meter_window_normal"] = (meter_window("normal"), (60, 24), (120, 48), "rgba")
    p["Meter_window_Amber"] = (meter_window("Amber"), (60, 24), (120, 48), "rgba")
    p["Meter_window_Red"] = (meter_window("Red"), (60, 24), (120, 48), "rgba")
    p["Mix_knob"] = (mix_knob(), (100, 100), (200, 200), "rgba")
    p["Mix_knob_marker"] = (mix_knob_marker(), (100, 100), (200, 200), "rgba")
    p["Slider_cap"] = (slider_cap(False), (75, 100), (150, 200), "rgba")
    p["Slider_cap_disabled"] = (slider_cap(True), (75, 100), (150, 200), "rgba")
    return p


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: artwork-generate.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, (source, (w1, h1), size2, mode) in pictures().items():
        with open(os.path.join(out, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(source)
        w2, h2 = size2 if size2 else (0, 0)
        lines.append(f"{name} {w1} {h1} {w2} {h2} {mode}")
    with open(os.path.join(out, "manifest.txt"), "w", encoding="utf-8") as f:
        f.write("# name width1x height1x width2x height2x (0 0: no double-resolution file) mode\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

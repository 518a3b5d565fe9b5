#!/usr/bin/env python3
"""Draws the wizard's pictures as SVG files in resources/images/.

Run from the repository root: python3 scripts/make_artwork.py
The pictures are the project's own; every one is drawn here from shapes.
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
BLUE_DARK = "#0a2a5c"
BLUE = "#1d5fb4"
BLUE_LIGHT = "#5d9be8"
ORANGE = "#f39a1e"
GREEN = "#2e9e45"
GREY = "#8a94a3"
FONT = "font-family='DejaVu Sans, Arial, sans-serif'"


def write(name, width, height, body, view=None):
    vb = view or f"0 0 {width} {height}"
    svg = (f"<svg xmlns='http://www.w3.org/2000/svg' width='{width}' height='{height}' viewBox='{vb}'>\n"
           f"{body}\n</svg>\n")
    with open(os.path.join(OUT, name + ".svg"), "w") as f:
        f.write(svg)


def device_box(x, y, w, h, ports=4, label="KVR", light=True):
    """A device server seen from the front: a rounded box, status LEDs and
    serial ports."""
    s = [f"<rect x='{x}' y='{y}' width='{w}' height='{h}' rx='{h*0.14:.1f}' fill='url(#box)' stroke='#10244a' stroke-width='{max(1, h/30):.1f}'/>",
         f"<rect x='{x+w*0.04:.1f}' y='{y+h*0.08:.1f}' width='{w*0.92:.1f}' height='{h*0.18:.1f}' rx='{h*0.06:.1f}' fill='#ffffff' opacity='0.18'/>"]
    pw = w * 0.11
    gap = (w * 0.62 - ports * pw) / max(1, ports - 1) if ports > 1 else 0
    for i in range(ports):
        px = x + w * 0.32 + i * (pw + gap)
        s.append(f"<rect x='{px:.1f}' y='{y+h*0.48:.1f}' width='{pw:.1f}' height='{h*0.3:.1f}' rx='{pw*0.2:.1f}' fill='#0d1b33'/>")
        s.append(f"<rect x='{px+pw*0.2:.1f}' y='{y+h*0.55:.1f}' width='{pw*0.6:.1f}' height='{h*0.08:.1f}' fill='#9fb4d6'/>")
    for i, c in enumerate(["#58e06a", ORANGE]):
        s.append(f"<circle cx='{x+w*0.08+i*w*0.08:.1f}' cy='{y+h*0.62:.1f}' r='{h*0.06:.1f}' fill='{c}'/>")
    if label:
        s.append(f"<text x='{x+w*0.06:.1f}' y='{y+h*0.4:.1f}' font-size='{h*0.22:.1f}' font-weight='bold' fill='#ffffff' {FONT}>{label}</text>")
    return "\n".join(s)


def box_gradient():
    return ("<defs><linearGradient id='box' x1='0' y1='0' x2='0' y2='1'>"
            f"<stop offset='0' stop-color='{BLUE_LIGHT}'/><stop offset='1' stop-color='{BLUE}'/></linearGradient>"
            "<linearGradient id='screen' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#cfe3ff'/>"
            "<stop offset='1' stop-color='#7fa9e0'/></linearGradient></defs>")


def panel():
    body = ["<defs><linearGradient id='bg' x1='0' y1='0' x2='0.35' y2='1'>"
            "<stop offset='0' stop-color='#1b4f9c'/><stop offset='0.55' stop-color='#0c3272'/>"
            "<stop offset='1' stop-color='#071d45'/></linearGradient></defs>",
            "<rect width='220' height='530' fill='url(#bg)'/>"]
    # A quiet network drawing at the bottom: nodes and links.
    nodes = [(40, 420), (110, 380), (180, 430), (70, 490), (150, 500), (200, 360), (20, 360)]
    links = [(0, 1), (1, 2), (0, 3), (3, 4), (4, 2), (1, 5), (0, 6), (1, 4)]
    for a, b in links:
        (x1, y1), (x2, y2) = nodes[a], nodes[b]
        body.append(f"<line x1='{x1}' y1='{y1}' x2='{x2}' y2='{y2}' stroke='#6f9be0' stroke-width='1.5' opacity='0.35'/>")
    for x, y in nodes:
        body.append(f"<circle cx='{x}' cy='{y}' r='5' fill='#8fb8f5' opacity='0.45'/>")
    for r, o in [(150, 0.06), (110, 0.07), (70, 0.08)]:
        body.append(f"<circle cx='220' cy='0' r='{r}' fill='none' stroke='#ffffff' stroke-width='10' opacity='{o}'/>")
    body.append("<rect x='216' y='0' width='4' height='530' fill='#000000' opacity='0.18'/>")
    write("bmp106", 165, 400, "\n".join(body), "0 0 220 530")


def logo():
    body = [box_gradient(),
            "<ellipse cx='60' cy='92' rx='46' ry='6' fill='#000000' opacity='0.25'/>",
            device_box(12, 34, 96, 52, ports=4, label="KVR"),
            # Network waves above the box.
            "<g fill='none' stroke='#ffffff' stroke-linecap='round' stroke-width='4'>"
            "<path d='M44 22 Q60 8 76 22' opacity='0.95'/><path d='M34 14 Q60 -8 86 14' opacity='0.6'/></g>",
            "<circle cx='60' cy='28' r='4.5' fill='#ffffff'/>"]
    write("bmp129", 90, 76, "\n".join(body), "0 0 120 100")


def header_picture():
    body = [box_gradient(),
            device_box(6, 26, 52, 26, ports=3, label=""),
            "<g fill='none' stroke='" + BLUE + "' stroke-linecap='round' stroke-width='3'>"
            "<path d='M22 16 Q32 6 42 16'/><path d='M15 10 Q32 -6 49 10' opacity='0.6'/></g>",
            "<circle cx='32' cy='20' r='3' fill='" + BLUE + "'/>",
            f"<circle cx='52' cy='50' r='9' fill='{ORANGE}' stroke='#ffffff' stroke-width='2'/>",
            "<path d='M48 50 l3 3 l5 -6' stroke='#ffffff' stroke-width='2.4' fill='none' stroke-linecap='round' stroke-linejoin='round'/>"]
    write("bmp133", 48, 44, "\n".join(body), "0 0 64 62")


def bullets():
    write("bmp137", 16, 16, "<circle cx='8' cy='8' r='5.2' fill='#ffffff' fill-opacity='0.10' stroke='#9db8e3' stroke-width='1.6'/>")
    write("bmp138", 16, 16, f"<circle cx='8' cy='8' r='7' fill='{ORANGE}'/>"
          "<path d='M6.2 4.6 L10.6 8 L6.2 11.4 Z' fill='#ffffff'/>")
    write("bmp168", 16, 16, f"<circle cx='8' cy='8' r='7' fill='{GREEN}'/>"
          "<path d='M4.6 8.3 L7 10.6 L11.4 5.6' stroke='#ffffff' stroke-width='2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>")


def icons():
    app = [box_gradient(),
           "<rect x='8' y='8' width='240' height='240' rx='52' fill='#0c3272'/>",
           "<rect x='8' y='8' width='240' height='120' rx='52' fill='#ffffff' opacity='0.07'/>",
           device_box(40, 120, 176, 84, ports=4, label="KVR"),
           "<g fill='none' stroke='#ffffff' stroke-linecap='round' stroke-width='12'>"
           "<path d='M98 84 Q128 54 158 84'/><path d='M72 62 Q128 8 184 62' opacity='0.6'/></g>",
           "<circle cx='128' cy='100' r='11' fill='#ffffff'/>",
           f"<path d='M206 150 l8 18 l19 3 l-14 13 l4 19 l-17 -9 l-17 9 l4 -19 l-14 -13 l19 -3 z' fill='{ORANGE}' stroke='#ffffff' stroke-width='3'/>"]
    write("icon1", 256, 256, "\n".join(app))
    key = ["<defs><linearGradient id='k' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#ffd35c'/>"
           "<stop offset='1' stop-color='#d99612'/></linearGradient></defs>",
           "<circle cx='16' cy='16' r='11' fill='url(#k)' stroke='#8a5a00' stroke-width='2'/>",
           "<circle cx='13' cy='13' r='3.5' fill='#ffffff' stroke='#8a5a00' stroke-width='1.5'/>",
           "<path d='M24 24 L42 42 L42 46 L36 46 L36 42 L32 42 L32 38 L28 38 Z' fill='url(#k)' stroke='#8a5a00' stroke-width='2' stroke-linejoin='round'/>"]
    write("icon157", 48, 48, "\n".join(key))
    write("icon168", 18, 18, f"<circle cx='16' cy='16' r='12' fill='{GREEN}'/>"
          "<path d='M9.5 16.5 L14 21 L22.5 11.5' stroke='#ffffff' stroke-width='3.2' fill='none' stroke-linecap='round' stroke-linejoin='round'/>",
          "0 0 32 32")
    # Row icons of the device list: found (141), attention (142), none (143), searching (144).
    mini = box_gradient() + device_box(2, 9, 28, 15, ports=2, label="")
    write("icon141", 32, 32, mini)
    write("icon142", 32, 32, mini + "<path d='M22 12 L31 29 L13 29 Z' fill='#f2c200' stroke='#7a5a00' stroke-width='1.5' stroke-linejoin='round'/>"
          "<rect x='21' y='17' width='2' height='6' fill='#3a2a00'/><rect x='21' y='25' width='2' height='2' fill='#3a2a00'/>")
    write("icon143", 32, 32, f"<circle cx='16' cy='16' r='12' fill='none' stroke='{GREY}' stroke-width='3'/>"
          f"<line x1='8' y1='24' x2='24' y2='8' stroke='{GREY}' stroke-width='3'/>")
    write("icon144", 32, 32, f"<circle cx='13' cy='13' r='8.5' fill='#e8f1ff' stroke='{BLUE}' stroke-width='3'/>"
          f"<line x1='19.5' y1='19.5' x2='28' y2='28' stroke='{BLUE}' stroke-width='4.5' stroke-linecap='round'/>")


def check_images():
    # Five 16 x 16 images side by side on magenta (the transparent colour):
    # empty, empty box, ticked box, greyed ticked box, lighter grey tick.
    s = ["<rect width='80' height='16' fill='#ff00ff'/>", "<g shape-rendering='crispEdges'>"]
    for i, (box, tick, fill) in enumerate([(None, None, None), ("#3c4a5c", None, "#ffffff"),
                                            ("#1d5fb4", "#1d5fb4", "#ffffff"), ("#9aa3ad", "#9aa3ad", "#eceff2"),
                                            (None, "#c5cad0", None)]):
        x = i * 16
        if box:
            s.append(f"<rect x='{x+2}' y='2' width='12' height='12' fill='{box}'/>")
            s.append(f"<rect x='{x+3}' y='3' width='10' height='10' fill='{fill}'/>")
        if tick:
            for dx, dy in [(4, 7), (5, 8), (6, 9), (7, 8), (8, 7), (9, 6), (10, 5), (11, 4)]:
                s.append(f"<rect x='{x+dx}' y='{dy}' width='1' height='3' fill='{tick}'/>")
    s.append("</g>")
    write("bmp177", 80, 16, "\n".join(s))


# --- Scenario illustrations ------------------------------------------------

def pc(x, y, label=None):
    s = [f"<rect x='{x}' y='{y}' width='46' height='32' rx='3' fill='#34404f'/>",
         f"<rect x='{x+3}' y='{y+3}' width='40' height='24' fill='url(#screen)'/>",
         f"<rect x='{x+18}' y='{y+32}' width='10' height='6' fill='#4c596a'/>",
         f"<rect x='{x+9}' y='{y+38}' width='28' height='4' rx='2' fill='#34404f'/>"]
    if label:
        s.append(text(x + 23, y + 56, label))
    return "\n".join(s)


def serial_device(x, y, label=None):
    s = [f"<rect x='{x}' y='{y}' width='40' height='30' rx='4' fill='#e9edf3' stroke='#5b6878' stroke-width='2'/>",
         f"<rect x='{x+6}' y='{y+6}' width='28' height='9' rx='1' fill='#9cc79a' stroke='#5b6878'/>"]
    for i in range(3):
        s.append(f"<circle cx='{x+10+i*10}' cy='{y+22}' r='2.6' fill='#5b6878'/>")
    if label:
        s.append(text(x + 20, y + 46, label))
    return "\n".join(s)


def server(x, y, label=None):
    s = [f"<rect x='{x}' y='{y}' width='34' height='46' rx='3' fill='#34404f'/>"]
    for i in range(3):
        s.append(f"<rect x='{x+5}' y='{y+6+i*12}' width='24' height='7' rx='1' fill='#5d6d82'/>")
        s.append(f"<circle cx='{x+25}' cy='{y+9.5+i*12}' r='1.6' fill='#58e06a'/>")
    if label:
        s.append(text(x + 17, y + 60, label))
    return "\n".join(s)


def text(x, y, t, size=10, weight="normal", color="#233246"):
    return f"<text x='{x}' y='{y}' font-size='{size}' font-weight='{weight}' text-anchor='middle' fill='{color}' {FONT}>{t}</text>"


def cable(x1, y, x2, color="#5b6878"):
    return f"<path d='M{x1} {y} L{x2} {y}' stroke='{color}' stroke-width='3' fill='none' stroke-dasharray='6 3'/>"


def net(x1, y, x2):
    return (f"<line x1='{x1}' y1='{y}' x2='{x2}' y2='{y}' stroke='{BLUE}' stroke-width='4'/>"
            f"<circle cx='{x1}' cy='{y}' r='3' fill='{BLUE}'/><circle cx='{x2}' cy='{y}' r='3' fill='{BLUE}'/>")


def arrow(x1, y, x2, color=ORANGE, label=None):
    d = 1 if x2 > x1 else -1
    s = [f"<line x1='{x1}' y1='{y}' x2='{x2 - d*8}' y2='{y}' stroke='{color}' stroke-width='3'/>",
         f"<path d='M{x2} {y} L{x2 - d*10} {y-6} L{x2 - d*10} {y+6} Z' fill='{color}'/>"]
    if label:
        s.append(text((x1 + x2) / 2, y - 7, label, 9, "bold", color))
    return "\n".join(s)


def scenario(name, parts, caption):
    body = [box_gradient(), "<rect x='0.5' y='0.5' width='279' height='139' rx='8' fill='#f6f9fd' stroke='#c9d6e8'/>"]
    body += parts
    body.append(text(140, 130, caption, 10, "bold", "#0c3272"))
    write(name, 280, 140, "\n".join(body))


def scenarios():
    dev = device_box(108, 36, 64, 34, ports=4, label="KVR")
    # 148: no choice yet - the device in the middle, question marks around.
    scenario("bmp148", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        net(172, 55, 206), text(238, 62, "?", 34, "bold", "#9aa8bb")], "Choose how the device is used")
    # 145 incoming, 146 outgoing, 147 bridge, 166 custom.
    scenario("bmp145", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 55, 176, ORANGE, "connect"), pc(222, 30, "Computer")], "Computers connect to the device")
    scenario("bmp146", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(176, 55, 224, ORANGE, "connect"), server(230, 30, "Server")], "The device connects to a server")
    scenario("bmp147", [serial_device(4, 44), cable(44, 59, 58), device_box(58, 42, 56, 30, ports=2, label=""),
                        arrow(118, 57, 162, BLUE, "network"), arrow(162, 63, 118, BLUE),
                        device_box(166, 42, 56, 30, ports=2, label=""), cable(222, 59, 236), serial_device(236, 44)],
             "Two serial lines joined over the network")
    scenario("bmp166", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        f"<g transform='translate(214 34)'><circle cx='20' cy='20' r='16' fill='{GREY}'/>"
                        "<circle cx='20' cy='20' r='6' fill='#f6f9fd'/>"
                        + "".join(f"<rect x='17' y='-1' width='6' height='10' fill='{GREY}' transform='rotate({a} 20 20)'/>" for a in range(0, 360, 45))
                        + "</g>"], "Configure the port yourself")
    # 160 COM port redirection, 159 incoming network.
    scenario("bmp160", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 55, 176, ORANGE, "COM5"), pc(222, 30, "PC")], "A COM port on the PC reaches the device")
    scenario("bmp159", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 36, 176, ORANGE), arrow(218, 76, 176, ORANGE), pc(222, 14), pc(222, 62)],
             "Network applications connect to the device")
    # 161 TCP, 162 UDP, 163 Telnet servers on the device.
    scenario("bmp161", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 55, 176, ORANGE, "TCP"), pc(222, 30, "TCP client")], "Raw TCP connections to the port")
    scenario("bmp162", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 48, 176, ORANGE, "UDP"), arrow(176, 62, 218, ORANGE), pc(222, 30, "UDP peer")],
             "Datagrams to and from the port")
    scenario("bmp163", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(218, 55, 176, ORANGE, "Telnet"),
                        "<rect x='220' y='30' width='50' height='36' rx='3' fill='#1c232d'/>",
                        text(245, 46, "&gt;_", 12, "bold", "#7cf08a"), text(245, 86, "Terminal")],
             "Telnet sessions on the serial line")
    # 164 outgoing TCP, 165 outgoing UDP.
    scenario("bmp164", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(176, 55, 226, ORANGE, "TCP"), server(230, 30, "Host")], "The device opens TCP connections")
    scenario("bmp165", [serial_device(14, 40, "Serial device"), cable(54, 55, 108), dev,
                        arrow(176, 36, 228, ORANGE, "UDP"), arrow(176, 76, 228, ORANGE), pc(232, 14), pc(232, 62)],
             "The device sends datagrams to several hosts")


def main():
    os.makedirs(OUT, exist_ok=True)
    panel()
    logo()
    header_picture()
    bullets()
    icons()
    check_images()
    scenarios()


if __name__ == "__main__":
    main()

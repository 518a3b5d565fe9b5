# Reads the wizard's accessibility tree over AT-SPI while kvrwiz_tour pauses on each
# page or dialog (scripts/atspi_check.sh); prints per page the interactive objects
# and any without a name. Ends when the tour's application has gone (or after
# argv[1] seconds). Exit code 1 when an object has no name, or nothing was seen.
import sys, time, pyatspi
INTERACTIVE = {"check cell", "link", "push button", "text", "combo box", "radio button", "check box", "table", "tree table", "list", "password text", "progress bar", "tree", "spin button", "entry"}
seen = {}
deadline = time.time() + float(sys.argv[1])
def walk(o, out, depth=0):
    if depth > 40: return
    try:
        role = o.getRoleName(); name = o.name or ""; n = o.childCount
        states = o.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        if role == "table cell" and (states.contains(pyatspi.STATE_CHECKABLE) or states.contains(pyatspi.STATE_CHECKED)):
            # A row's check box: say whether it is ticked, as a reader does.
            name += " [checked]" if states.contains(pyatspi.STATE_CHECKED) else " [not checked]"
            role = "check cell"
    except Exception:
        return
    out.append((role, name, showing, depth))
    for i in range(min(n, 200)):
        try: walk(o.getChildAtIndex(i), out, depth + 1)
        except Exception: pass
present = False
gone_since = None
while time.time() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    for app in desktop:
        if app is None or "tour" not in (app.name or ""): continue
        found = True
        items = []
        walk(app, items)
        steps = {"Welcome", "Discover Device", "Configure Device", "Save Settings", "Finished!"}
        heads = [n for r, n, s, d in items if r == "label" and n and s and n not in steps]
        key = " | ".join(heads[:2]) + " #%d" % len(items)
        if key not in seen: seen[key] = items
    if found:
        present, gone_since = True, None
    elif present:
        gone_since = gone_since or time.time()
        if time.time() - gone_since > 2: break
    time.sleep(0.5)
bad = 0
for key, items in seen.items():
    inter = [(r, n) for r, n, s, d in items if r in INTERACTIVE and s]
    unnamed = [r for r, n in inter if not n.strip()]
    bad += len(unnamed)
    roles = {}
    for r, n, s, d in items:
        if s: roles[r] = roles.get(r, 0) + 1
    print(f"== {key[:90]}\n   showing roles: {roles}\n   unnamed interactive: {unnamed}")
    for r, n in inter:
        if r != "push button": print(f"     {r}: {n[:80]}")
    cells = [n for r, n, s, d in items if r == "table cell" and s and n.strip()]
    for n in cells[:8]: print(f"     cell: {n[:100]}")
print("pages seen:", len(seen), "unnamed interactive:", bad)
sys.exit(1 if bad or not seen else 0)

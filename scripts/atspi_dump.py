# Reads the wizard's accessibility tree over AT-SPI while kvrwiz_tour pauses on each
# page (scripts/atspi_check.sh); prints per page the interactive objects and any
# without a name. Exit code 1 when one has none.
import sys, time, pyatspi
INTERACTIVE = {"link", "push button", "text", "combo box", "radio button", "check box", "table", "tree table", "list", "password text", "progress bar", "tree", "spin button", "entry"}
seen = {}
deadline = time.time() + float(sys.argv[1])
def walk(o, out, depth=0):
    if depth > 40: return
    try:
        role = o.getRoleName(); name = o.name or ""; n = o.childCount
        showing = o.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    out.append((role, name, showing, depth))
    for i in range(min(n, 200)):
        try: walk(o.getChildAtIndex(i), out, depth + 1)
        except Exception: pass
while time.time() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or "tour" not in (app.name or ""): continue
        items = []
        walk(app, items)
        steps = {"Welcome", "Discover Device", "Configure Device", "Save Settings", "Finished!"}
        heads = [n for r, n, s, d in items if r == "label" and n and s and n not in steps]
        key = " | ".join(heads[:2]) + " #%d" % len(items)
        if key not in seen: seen[key] = items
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
print("pages seen:", len(seen), "unnamed interactive:", bad)
sys.exit(1 if bad else 0)

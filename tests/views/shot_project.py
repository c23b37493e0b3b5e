# Writes the small project the window screenshot opens: an instrument, a drum and an audio channel
# (the first two in a group), a coloured two-bar clip, arrangement blocks (one playing its clip
# twice) and a locator mark.
import json, sys, zipfile

notes = [{"t": i * 0.5, "d": 0.5, "n": 60 + (i % 5) * 2, "v": 0.8} for i in range(16)]
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [
        {"name": "keys", "dev": "", "color": "#38BDF8",
         "slots": [None, {"name": "hook", "q": 8, "color": "#E5484D", "notes": notes}]},
        {"name": "drums", "dev": "", "slots": [{"name": "beat", "q": 4, "notes": notes[:8]}]},
        {"name": "voice", "dev": "audio", "slots": []},
    ],
    "place": [[{"bar": 0, "slot": 1}, {"bar": 4, "slot": 1}],
              [{"bar": 0, "slot": 0}, {"bar": 2, "slot": 0, "ln": 8}], []],
    "songMap": {"sigs": [], "marks": [{"bar": 8, "name": "drop"}]},
    "launchQ": "2b",
    "groups": [{"name": "band", "fold": False, "db": 0, "color": "#8BCB3A"}],
    "trackGroups": [0, 0, None],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))

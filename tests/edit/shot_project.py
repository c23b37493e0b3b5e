# Writes the small project the note tools window test opens: one synth channel whose first clip
# holds a chord and a short run of notes.
import json, sys, zipfile

notes = [{"t": 0, "d": 1, "n": 60, "v": 0.8}, {"t": 0, "d": 1, "n": 64, "v": 0.7}, {"t": 0, "d": 1, "n": 67, "v": 0.6}]
notes += [{"t": 1.1 + i * 0.45, "d": 0.4, "n": 62 + (i % 4) * 3, "v": 0.5 + 0.1 * (i % 4)} for i in range(8)]
project = {
    "app": "quorvane",
    "version": "2.1.3",
    "bpm": 120,
    "num": 4,
    "den": 4,
    "tracks": [{"name": "keys", "dev": "xz-2", "color": "#38BDF8",
                "slots": [{"name": "run", "q": 8, "color": "#E5484D", "notes": notes}]}],
    "place": [[{"bar": 0, "slot": 0}]],
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(project))

"""Edits and reads the plug-in settings of a saved project, independently of the program.

put SRC DST: writes DST, SRC with channel 0 given a plug-in instrument and a plug-in effect.
show FILE: prints channel 0's instrument and first effect settings as JSON.
"""
import json
import sys
import zipfile

ORGAN = {"plugin": "clap.i:com.acme.organ", "name": "Acme Organ", "state": "AAEC/w==",
         "params": {"drive": 0.25, "tone": 0.5}}
DELAY = {"plugin": "vst3.e:ACME-DLY", "name": "Acme Delay", "state": "c3RhdGU=",
         "params": {"time": 0.3}, "bypass": False}


def put(src, dst):
    with zipfile.ZipFile(src) as z:
        entries = {n: z.read(n) for n in z.namelist()}
    rec = json.loads(entries["project.json"])
    t = rec["tracks"][0]
    t["dev"] = ORGAN["plugin"]
    t["inst"] = ORGAN
    t["fx"] = [{"code": DELAY["plugin"], "name": None, "params": DELAY}]
    entries["project.json"] = json.dumps(rec).encode()
    with zipfile.ZipFile(dst, "w") as z:
        for n, b in entries.items():
            z.writestr(n, b)


def show(path):
    with zipfile.ZipFile(path) as z:
        rec = json.loads(z.read("project.json"))
    t = rec["tracks"][0]
    out = {"dev": t["dev"], "inst": t["inst"], "fx": t["fx"][0]["params"], "fxcode": t["fx"][0]["code"],
           "keys": list(t["inst"].keys()), "fxkeys": list(t["fx"][0]["params"].keys())}
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    if sys.argv[1] == "put":
        put(sys.argv[2], sys.argv[3])
    else:
        show(sys.argv[2])

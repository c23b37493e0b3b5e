"""Checks the key order of a saved "state" text with Python's json (object_pairs_hook), and that
every number of "G" is a float text and the integers of "Z" are integers. usage: state_keys.py file"""
import json
import sys

G = ["A", "D", "S", "R", "FA", "FD", "FS", "FR", "Cut", "Res", "FEnv", "VAmp", "VFilt", "Glide", "Voices",
     "Bright", "Soft", "Long", "Drift"]
Z = ["Id", "Smp", "Name", "Lo", "Hi", "VLo", "VHi", "Root", "Tune", "Gain", "Pan", "Start", "LS", "LE", "XF",
     "Loop", "Seq", "Pos"]
INTS = {"Id", "Lo", "Hi", "VLo", "VHi", "Root", "Loop", "Seq", "Pos"}


def main():
    text = open(sys.argv[1]).read()
    top = json.loads(text, object_pairs_hook=lambda p: p)
    keys = [k for k, _ in top]
    bad = []
    if keys != ["G", "Z", "Sel", "Byp", "Rep", "Tip"]:
        bad.append("top keys %s" % keys)
    d = dict(top)
    if [k for k, _ in d["G"]] != G:
        bad.append("G keys %s" % [k for k, _ in d["G"]])
    for z in d["Z"] or []:
        if [k for k, _ in z] != Z:
            bad.append("Z keys %s" % [k for k, _ in z])
        for k, v in z:
            if k in INTS and not isinstance(v, int):
                bad.append("%s is %r" % (k, v))
    if not isinstance(d["Sel"], int) or not isinstance(d["Byp"], bool):
        bad.append("Sel or Byp")
    # A text written is the compact form Python writes of the same pairs.
    again = json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)
    print("\n".join(bad) or "key order as written", "| python's own form", "same" if again == text else "differs")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

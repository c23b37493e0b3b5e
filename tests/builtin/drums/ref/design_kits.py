"""Writes assets/patches/di-8.json: the drum synth's 42 factory kits, each designed from its name
as a set of character settings over a common drum-kit skeleton. Run from the repository root:
    /usr/bin/python3 tests/builtin/drums/ref/design_kits.py
The output is deterministic (no random draws), so the file can be rebuilt and compared."""
import json
import math

X = [j / 47 for j in range(48)]


def E(f):
    return [min(1.0, max(0.0, f(x))) for x in X]


def ex(a, k):
    return E(lambda x: a * math.exp(-k * x))


def click(w, a):
    return E(lambda x: a * (1 - x / w) if x < w else 0)


def bursts(n, g, k):
    def f(x):
        return max([0] + [(math.exp(-(x - j * g) * k) if j == n - 1 else 0.8 * math.exp(-(x - j * g) * 60))
                          for j in range(n) if j * g <= x])
    return E(f)


def hold(h, a=1.0):
    return E(lambda x: a if x < h else a * (1 - (x - h) / (1 - h)))


def two(c, fast, slow, a=1.0):
    return E(lambda x: a * (c * math.exp(-slow * x) + (1 - c) * math.exp(-fast * x)))


def line(a):
    return E(lambda x: a * (1 - x))


FLAT = [0.0] * 48


def V(model, f, ln, nf, nq, mode, lvl, pe, ae, ne, wave=0, sq=6):
    f, ln, nf = min(2000, max(25, f)), min(2, max(0.02, ln)), min(16000, max(100, nf))
    return dict(Model=model, Wave=wave, Sq=sq, F=f, Len=ln, Nf=nf, Nq=nq, Nmode=mode, Lvl=lvl,
                Pe=pe, Ae=ae, Ne=ne, Smp="", Name="", Slen=0)


def kit(c):
    """A kit from character settings; every key has a default."""
    g = lambda k, d: c.get(k, d)
    tune, tail, bright, noise = g("tune", 1.0), g("tail", 1.0), g("bright", 1.0), g("noise", 1.0)
    km = g("kickModel", 0)
    kick = V(km, g("kickF", 50) * tune, min(2, g("kickLen", 0.8) * tail), min(16000, 3000 * bright), 0.1, 0,
             g("kickLvl", 1.0), ex(g("kickDrop", 0.25), g("kickDropK", 25)),
             hold(0.5) if g("kickHold", False) else ex(1, g("kickDecay", 3.5) / tail),
             click(0.03, g("kickClick", 0.35) * noise), wave=g("kickWave", 0))
    sm = g("snareModel", 1)
    snare = V(sm, g("snareF", 190) * tune, min(2, g("snareLen", 0.3) * tail), min(16000, g("snareNf", 4500) * bright),
              g("snareNq", 0.25), g("snareMode", 2), g("snareLvl", 0.8), ex(g("snareDrop", 0.06), 20),
              ex(g("snareTone", 1.0), 10 / tail), ex(min(1, 0.75 * noise), g("snareNoiseK", 5) / tail),
              wave=g("snareWave", 0))
    clap = V(g("clapModel", 3), 1000, min(2, g("clapLen", 0.4) * tail), min(16000, g("clapNf", 1300) * bright),
             g("clapNq", 0.5), g("clapMode", 1), g("clapLvl", 1.0), FLAT,
             ex(g("clapTone", 0.0), 30) if g("clapTone", 0.0) else FLAT,
             bursts(g("clapN", 4), g("clapGap", 0.035), g("clapK", 9)))
    hm, hsq, hf = g("hatModel", 2), g("hatSq", 6), g("hatF", 320) * (tune if g("hatTuned", False) else 1)
    hnf, hnq, hmode = min(16000, g("hatNf", 8000) * bright), g("hatNq", 0.45), g("hatMode", 1)
    htone = 1.0 if hm == 2 else g("hatTone", 0.25)
    hat = V(hm, hf, max(0.02, g("hatLen", 0.07) * min(tail, 1.5)), hnf, hnq, hmode, g("hatLvl", 0.55), FLAT,
            ex(htone, 6), ex(min(1, 0.5 * noise), g("hatK", 7)), sq=hsq)
    op = V(hm, hf, min(2, g("openLen", 0.55) * tail), hnf, hnq, hmode, g("openLvl", 0.5), FLAT,
           ex(htone, 3 / tail), ex(min(1, 0.5 * noise), 3 / tail), sq=hsq)
    tom = V(g("tomModel", 0), g("tomF", 105) * tune, min(2, g("tomLen", 0.55) * tail), 2000, 0.2, 0, g("tomLvl", 0.9),
            ex(g("tomDrop", 0.12), 9), ex(1, 4 / tail), click(0.05, 0.2 * noise), wave=g("tomWave", 0))
    rim = V(g("rimModel", 1), g("rimF", 470) * tune, max(0.02, g("rimLen", 0.07)), min(16000, 2500 * bright), 0.3, 2,
            g("rimLvl", 0.7), line(g("rimDrop", 0.0)), ex(1, 6), ex(min(1, 0.5 * noise), 20), wave=g("rimWave", 0))
    cm = g("cowModel", 2)
    cow = V(cm, g("cowF", 540) * (tune if cm != 2 else 1), min(2, g("cowLen", 0.35) * tail), 2600, 0.45, 1,
            g("cowLvl", 0.55), line(g("cowDrop", 0.0)), two(0.3, 22, 4), click(0.02, g("cowClick", 0.0)),
            wave=g("cowWave", 0), sq=g("cowSq", 2))
    return [kick, snare, clap, hat, op, tom, rim, cow]


def variant(c):
    """Kit B: the same character a little darker, lower and longer, so the morph has somewhere to go."""
    d = dict(c)
    d["tune"] = c.get("tune", 1.0) * 0.84
    d["tail"] = c.get("tail", 1.0) * 1.3
    d["bright"] = c.get("bright", 1.0) * 0.7
    d["kickDrop"] = min(1, c.get("kickDrop", 0.25) * 1.4)
    d["snareModel"] = 3 if c.get("snareModel", 1) != 3 else 1
    d["clapN"] = max(2, c.get("clapN", 4) - 1)
    return kit(d)


PATCHES = [
    ("analog boom", dict(kickF=46, kickLen=1.4, kickDrop=0.3, kickDecay=2.2, tail=1.2, bright=0.8)),
    ("hard digital", dict(kickModel=3, kickWave=2, kickF=55, kickDrop=0.5, snareModel=3, snareWave=2, bright=1.6,
                          hatModel=3, hatF=1800, hatTone=0.3, hatMode=2, tail=0.7)),
    ("round 80s box", dict(kickModel=3, kickF=52, kickHold=True, snareModel=0, snareF=230, clapN=3, tomModel=3,
                           tomF=130, bright=0.9)),
    ("tight 90s house", dict(kickF=54, kickLen=0.5, kickDrop=0.18, hatLen=0.045, openLen=0.35, clapGap=0.025,
                             tail=0.8, bright=1.2)),
    ("trap sub kick", dict(kickModel=3, kickF=38, kickLen=1.9, kickDrop=0.22, kickHold=True, hatLen=0.03,
                           hatNf=11000, snareModel=3, snareF=240, tail=1.1)),
    ("dusty lofi", dict(bright=0.45, noise=1.4, tail=0.9, kickF=48, snareNq=0.5, hatNf=6000, hatMode=0)),
    ("warehouse techno", dict(kickF=48, kickLen=0.7, kickDrop=0.35, kickClick=0.5, hatNf=9500, openLen=0.8,
                              rimModel=3, rimWave=2, tail=1.1)),
    ("minimal clicks", dict(tail=0.35, kickLen=0.4, kickF=60, kickClick=0.6, noise=0.7, hatLen=0.025, rimF=900,
                            cowModel=0, cowF=1400)),
    ("electro funk", dict(kickModel=3, kickF=56, kickDrop=0.6, snareModel=3, snareWave=1, clapN=5, cowF=600,
                          tomModel=3, tomWave=1)),
    ("dub hollow", dict(kickModel=0, kickF=44, tail=1.5, snareModel=0, snareF=150, snareNq=0.7, rimModel=0, rimF=320,
                        bright=0.6)),
    ("industrial metal", dict(kickModel=2, kickF=60, snareModel=2, snareF=260, noise=1.6, bright=1.4, hatSq=6,
                              cowSq=6, cowF=700, tomModel=2)),
    ("soft jazz brushes", dict(kickLvl=0.8, kickF=62, kickClick=0.1, snareTone=0.15, snareNoiseK=2.5, snareMode=1,
                               noise=1.1, bright=0.7, hatMode=1, hatNq=0.2, tail=1.3)),
    ("chip game drums", dict(kickModel=3, kickWave=1, kickF=70, kickDrop=0.7, snareModel=3, snareWave=2,
                             hatModel=3, hatF=2000, hatTone=0.4, tomModel=3, tomWave=1, rimModel=3, rimWave=1,
                             cowModel=3, cowWave=2, tail=0.6)),
    ("glitch blips", dict(tail=0.3, kickModel=3, kickWave=2, kickF=80, kickDrop=0.9, rimModel=3, rimF=1200,
                          rimDrop=0.8, cowModel=3, cowDrop=0.5, cowF=1500)),
    ("big room", dict(kickF=50, kickLen=1.2, kickDrop=0.4, kickClick=0.55, clapN=5, clapLen=0.6, tail=1.4,
                      bright=1.1)),
    ("breakbeat snap", dict(snareF=210, snareNoiseK=8, snareLvl=0.95, kickLen=0.45, kickF=58, hatLen=0.05,
                            bright=1.2)),
    ("deep house", dict(kickF=47, kickLen=0.65, kickDrop=0.2, clapGap=0.045, openLen=0.45, bright=0.8, tail=1.1)),
    ("boom bap", dict(kickF=55, kickLen=0.6, snareF=170, snareNoiseK=4, noise=1.2, bright=0.7, hatLen=0.06)),
    ("garage shuffle", dict(kickF=57, kickLen=0.45, snareModel=3, snareF=250, rimF=600, hatLen=0.04, openLen=0.3,
                            tail=0.85)),
    ("jungle crack", dict(snareF=260, snareNoiseK=7, snareNf=6500, snareLvl=1.0, kickF=52, kickLen=0.5, tune=1.1,
                          bright=1.3)),
    ("hand percussion", dict(kickModel=0, kickF=85, kickLen=0.35, snareModel=0, snareF=300, tomF=180, tomDrop=0.05,
                             rimF=700, cowModel=0, cowF=900, clapN=2)),
    ("latin bells", dict(cowF=780, cowSq=3, cowLen=0.5, rimModel=0, rimF=1100, tomF=200, hatModel=1, hatF=1600,
                         hatTone=0.35)),
    ("noise rave", dict(noise=1.8, bright=1.5, kickF=52, kickClick=0.6, clapN=6, clapGap=0.02, hatNq=0.6)),
    ("ambient soft", dict(tail=1.8, bright=0.5, kickLvl=0.75, kickDecay=1.5, snareTone=0.4, clapLen=0.7,
                          openLen=1.2, noise=0.6)),
    ("tribal toms", dict(tomF=95, tomLen=0.8, tomDrop=0.3, tomLvl=1.0, kickF=58, rimModel=0, rimF=380,
                         cowModel=0, cowF=600, tail=1.2)),
    ("gated 80s pop", dict(snareModel=1, snareF=200, snareNoiseK=1.5, snareLen=0.35, kickHold=True, kickModel=3,
                           tomModel=3, clapLen=0.3, bright=1.1)),
    ("synth disco", dict(kickModel=3, kickF=54, snareModel=3, tomModel=3, tomDrop=0.6, tomF=140, openLen=0.4,
                         hatLen=0.05, tune=1.05)),
    ("dark minimal", dict(bright=0.5, tune=0.85, kickF=46, kickLen=0.6, hatMode=0, noise=0.8, rimF=330)),
    ("hard trance", dict(kickF=52, kickLen=0.55, kickDrop=0.45, kickClick=0.6, openLen=0.35, clapN=4, bright=1.3)),
    ("broken beat", dict(kickF=60, kickLen=0.4, snareModel=3, snareWave=1, rimF=520, hatLen=0.035, tail=0.75,
                         tune=1.1)),
    ("noise only", dict(kickModel=3, kickWave=0, noise=2.0, kickClick=0.7, snareTone=0.0, clapTone=0.0,
                        hatMode=2, bright=1.2)),
    ("sine pings", dict(kickModel=0, snareModel=0, snareF=330, tomModel=0, rimModel=0, rimF=880, cowModel=0,
                        cowF=1320, noise=0.3, hatModel=0, hatF=1700, hatTone=0.35)),
    ("dry rock kit", dict(kickF=60, kickLen=0.45, snareF=200, snareLen=0.35, tomF=110, tomLen=0.5, tail=0.8,
                          bright=1.0)),
    ("dembow", dict(kickF=54, kickLen=0.5, snareModel=3, snareF=240, rimF=560, rimLvl=0.8, hatLen=0.05, tune=1.05)),
    ("drill slide", dict(kickModel=3, kickF=36, kickLen=1.8, kickDrop=0.55, kickDropK=6, snareF=230, hatLen=0.03,
                         tail=1.1)),
    ("zap electro", dict(kickModel=3, kickDrop=1.0, kickDropK=12, rimDrop=1.0, rimModel=3, cowDrop=0.8,
                         cowModel=3, tomDrop=0.8, tomModel=3, tune=1.2)),
    ("toy box", dict(tune=1.8, tail=0.5, kickModel=3, kickWave=1, snareModel=0, cowF=1200, cowModel=0,
                     hatModel=0, hatF=2000, hatTone=0.4)),
    ("slow jam", dict(tail=1.4, kickF=50, kickLen=0.9, snareF=175, clapN=3, clapGap=0.05, openLen=0.9, bright=0.8)),
    ("gabber hammer", dict(kickModel=1, kickF=62, kickLen=0.6, kickDrop=0.6, kickLvl=1.6, kickClick=0.7,
                           bright=1.4)),
    ("analog boom low", dict(kickF=38, kickLen=1.6, kickDrop=0.3, kickDecay=1.8, tune=0.8, tail=1.3, bright=0.7)),
    ("hard digital short", dict(kickModel=3, kickWave=2, kickF=58, kickDrop=0.5, snareModel=3, snareWave=2,
                                bright=1.6, hatModel=3, hatF=1800, hatTone=0.3, hatMode=2, tail=0.4)),
    ("bell and drum", dict(cowF=660, cowSq=4, cowLen=0.9, cowLvl=0.7, hatModel=2, hatSq=5, hatF=420, rimModel=0,
                           rimF=1320, tomModel=0, tomF=150)),
]


def num(v):
    if isinstance(v, bool):
        raise TypeError
    if isinstance(v, int):
        return str(v)
    v = round(v, 4) + 0.0
    if v == int(v):
        return str(int(v))
    return repr(v)


def dumps(v):
    if isinstance(v, dict):
        return "{" + ",".join(json.dumps(k) + ":" + dumps(x) for k, x in v.items()) + "}"
    if isinstance(v, list):
        return "[" + ",".join(dumps(x) for x in v) + "]"
    if isinstance(v, str):
        return json.dumps(v)
    return num(v)


def main():
    assert len(PATCHES) == 42 and len({n for n, _ in PATCHES}) == 42
    out = []
    for name, c in PATCHES:
        state = {"A": kit(c), "B": variant(c), "M": 0, "Sel": 0}
        for v in state["A"] + state["B"]:
            assert v["Model"] in (0, 1, 2, 3) and v["Lvl"] <= 2 and 25 <= v["F"] <= 2000, (name, v)
            assert 0.02 <= v["Len"] <= 2 and 100 <= v["Nf"] <= 16000, (name, v)
        out.append({"name": name, "params": {"kit": dumps(state)}})
    with open("assets/patches/di-8.json", "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(p) for p in out) + "\n]\n")


if __name__ == "__main__":
    main()

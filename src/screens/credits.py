"""Writes the credits text of the about page: one part line per Debian package the build links
("%% " name, version, licence, tab-separated), then each package's copyright file as a section
("@@ " licence, tab, package and version). Run at build time with the packages' installed files."""
import re
import subprocess
import sys

# The packages behind what the program links (and its font), with the name shown.
PARTS = [
    ("SDL2", "libsdl2-2.0-0"), ("FreeType", "libfreetype6"), ("HarfBuzz", "libharfbuzz0b"),
    ("PulseAudio client", "libpulse0"), ("JACK client", "libjack-jackd2-0"), ("ALSA", "libasound2"),
    ("libzip", "libzip4"), ("OpenSSL libcrypto", "libssl3"), ("zlib", "zlib1g"),
    ("Ogg", "libogg0"), ("Vorbis", "libvorbis0a"), ("Vorbisfile", "libvorbisfile3"),
    ("Opus", "libopus0"), ("Opusfile", "libopusfile0"), ("mpg123", "libmpg123-0"),
    ("SoX resampler", "libsoxr0"), ("Expat", "libexpat1"), ("JetBrains Mono", "fonts-jetbrains-mono"),
]


def version(pkg):
    try:
        v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True).stdout
    except OSError:
        return ""
    v = v.split(":", 1)[-1]
    return re.split(r"[+~-]", v)[0]


def licence(text):
    # The first licence field of a machine-readable copyright file; "see copyright" otherwise.
    for line in text.splitlines():
        m = re.match(r"^License:\s*(\S.*)$", line)
        if m:
            return m.group(1).strip()
    return "see copyright"


def main(out):
    parts, secs = [], []
    for name, pkg in PARTS:
        try:
            with open("/usr/share/doc/%s/copyright" % pkg, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        ver = version(pkg)
        lic = licence(text)
        parts.append("%% " + "\t".join([name, ver, lic]))
        body = [l.replace("\t", "    ").rstrip() for l in text.splitlines()]
        secs.append("@@ " + lic + "\t" + (name + " " + ver).strip())
        secs.extend(body)
    credits = "\n".join(parts + secs) + "\n"
    # A raw string literal cannot hold its own closing sequence.
    lit = 'R"qv(' + credits.replace(')qv"', ')qv "') + ')qv"'
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Written by credits.py at build time.\nnamespace screens {\n")
        f.write("extern const char* creditsText;\nconst char* creditsText = " + lit + ";\n}\n")


if __name__ == "__main__":
    main(sys.argv[1])

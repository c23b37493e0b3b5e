"""Recomputes a sample id: "x" and the 64-bit FNV-1a hash of the file's bytes in base 36.
usage: ids.py file id"""
import sys


def main():
    h = 14695981039346656037
    for b in open(sys.argv[1], "rb").read():
        h ^= b
        h = (h * 1099511628211) % (1 << 64)
    d = "0123456789abcdefghijklmnopqrstuvwxyz"
    s = ""
    while True:
        s = d[h % 36] + s
        h //= 36
        if h == 0:
            break
    want = "x" + s
    print("id", want, "got", sys.argv[2])
    return 0 if want == sys.argv[2] else 1


if __name__ == "__main__":
    sys.exit(main())

# The six recorded sorts of the sorting-bars animation, written from their description: reads the
# values (one a line) from argv[2], sorts them with the algorithm argv[1] and prints every step as
# "kind a b v" (0 compare, 1 swap, 2 write).
import sys

name = sys.argv[1]
v = [float(x) for x in open(sys.argv[2]).read().split()]
ops = []


def compare(i, j):
    ops.append((0, i, j, 0.0))


def swap(i, j):
    ops.append((1, i, j, 0.0))
    v[i], v[j] = v[j], v[i]


def write(i, x):
    ops.append((2, i, 0, x))
    v[i] = x


def gapped(g):
    for i in range(g, len(v)):
        j = i
        while j >= g:
            compare(j - g, j)
            if v[j] < v[j - g]:
                swap(j - g, j)
                j -= g
            else:
                break


def quick(lo, hi):
    if hi <= lo:
        return
    store = lo
    for i in range(lo, hi):
        compare(hi, i)
        if v[i] < v[hi]:
            swap(i, store)
            store += 1
    swap(store, hi)
    quick(lo, store - 1)
    quick(store + 1, hi)


def merge(lo, hi):
    if hi - lo < 1:
        return
    mid = (lo + hi) // 2
    merge(lo, mid)
    merge(mid + 1, hi)
    i, j, out = lo, mid + 1, []
    while i <= mid and j <= hi:
        compare(i, j)
        if v[i] <= v[j]:
            out.append(v[i])
            i += 1
        else:
            out.append(v[j])
            j += 1
    out += v[i:mid + 1]
    out += v[j:hi + 1]
    for n, x in enumerate(out):
        write(lo + n, x)


def sift(c, last):
    while 2 * c + 1 <= last:
        l = 2 * c + 1
        compare(l, c)
        largest = l if v[c] < v[l] else c
        r = 2 * c + 2
        if r <= last:
            compare(r, largest)
            if v[largest] < v[r]:
                largest = r
        if largest == c:
            return
        swap(c, largest)
        c = largest


def heap():
    n = len(v)
    for c in range(n // 2 - 1, -1, -1):
        sift(c, n - 1)
    for i in range(n - 1, 0, -1):
        swap(0, i)
        sift(0, i - 1)


def cocktail():
    lo, hi = 0, len(v) - 1
    while True:
        swapped = False
        for j in range(lo, hi):
            compare(j, j + 1)
            if v[j] > v[j + 1]:
                swap(j, j + 1)
                swapped = True
        for n in range(hi - 1, lo, -1):
            compare(n - 1, n)
            if v[n - 1] > v[n]:
                swap(n - 1, n)
                swapped = True
        lo += 1
        hi -= 1
        if not swapped:
            break


if name == "insertion":
    gapped(1)
elif name == "shell":
    g = 75
    while g > 0:
        gapped(g)
        g = int(g / 2.2)
    gapped(1)
elif name == "quick":
    quick(0, len(v) - 1)
elif name == "merge":
    merge(0, len(v) - 1)
elif name == "heap":
    heap()
elif name == "cocktail":
    cocktail()
for k, a, b, x in ops:
    print(k, a, b, repr(x))

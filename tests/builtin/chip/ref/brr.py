"""BRR decoding of every nibble, shift and filter from random previous samples, against the C++
rows (nibble, shift, filter, p1, p2, result)."""
import sys

import numpy as np
from chips_big import brr_dec
from common import finish, load

rows = load(sys.argv[1]).reshape(-1, 6).astype(np.int64)
bad = [r for r in rows if brr_dec(int(r[0]), int(r[1]), int(r[2]), int(r[3]), int(r[4])) != r[5]]
print(f"{len(rows)} decodes, {len(bad)} differ")
if bad:
    print(bad[0])
finish(not bad)

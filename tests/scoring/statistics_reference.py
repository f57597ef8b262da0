"""Reference values for statistics_test, computed with scipy and numpy.

Reads one query a line from the file named by the first argument and prints
one value a line (17 significant digits, "nan" for none):
  tppf P DOF                   the P-quantile of Student's t with DOF degrees of
                               freedom, from the inverse regularized incomplete beta
                               (scipy.special.betaincinv): P(|T| > t) = I_x(DOF/2, 1/2)
                               with x = DOF / (DOF + t^2); above 1000 degrees of
                               freedom, where betaincinv loses digits, the
                               Cornish-Fisher expansion of t around the normal
                               quantile to the fourth power of 1/DOF.
                               scipy.stats.t.ppf itself is not used: in scipy 1.10
                               it is off by up to 5e-9.
  wilcoxon exact|approx D...   two-sided p of scipy.stats.wilcoxon(D,
                               zero_method="wilcox", correction=False, method=...)
  quantile Q V...              numpy.quantile(V, Q) (method "linear")
"""
import sys
import warnings

import numpy as np
from scipy import special, stats

warnings.simplefilter("error")  # a silent switch of method would hide a wrong reference

with open(sys.argv[1]) as queries:
    lines = queries.read().splitlines()
for line in lines:
    words = line.split()
    if not words:
        continue
    kind, args = words[0], words[1:]
    if kind == "tppf":
        p, dof = float(args[0]), int(args[1])
        upper = max(p, 1 - p)
        if dof <= 1000:
            x = special.betaincinv(dof / 2, 0.5, 2 * (1 - upper))
            value = np.sqrt(dof * (1 - x) / x)
        else:
            z, n = special.ndtri(upper), float(dof)
            value = (z + (z**3 + z) / (4 * n)
                     + (5 * z**5 + 16 * z**3 + 3 * z) / (96 * n**2)
                     + (3 * z**7 + 19 * z**5 + 17 * z**3 - 15 * z) / (384 * n**3)
                     + (79 * z**9 + 776 * z**7 + 1482 * z**5 - 1920 * z**3 - 945 * z)
                     / (92160 * n**4))
        value *= 1 if p >= 0.5 else -1
    elif kind == "wilcoxon":
        d = np.array([float(a) for a in args[1:]])
        value = stats.wilcoxon(d, zero_method="wilcox", correction=False,
                               alternative="two-sided", method=args[0]).pvalue
    elif kind == "quantile":
        v = np.array([float(a) for a in args[1:]])
        value = np.quantile(v, float(args[0]))
    else:
        raise SystemExit("unknown query " + kind)
    print("%.17g" % value)

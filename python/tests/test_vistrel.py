"""The Python module against the programs and the definitions."""

import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import vistrel
from vistrel import _vistrel

import numpy_reference as ref
from conftest import random_points, read_png_grey, saliency_like, write_pgm, write_ppm

METRICS = ["auc_judd", "auc_borji", "sauc", "nss", "cc", "sim", "kld"]
SHAPE = (72, 96)


def program_csv(path):
    """vistrel-eval's CSV without its last column, the file each row was read from."""
    lines = path.read_text().splitlines()
    assert lines[0].endswith(",file")
    return "".join(line.rsplit(",", 1)[0] + "\n" for line in lines)


def video(seed=1, frames=6, shape=SHAPE):
    """Saliency-like 8-bit maps and per-frame fixation points; frame 2 has none."""
    rng = np.random.default_rng(seed)
    maps = [np.round(saliency_like(rng, shape) * 255).astype(np.uint8) for _ in range(frames)]
    points = [random_points(rng, 12, shape) for _ in range(frames)]
    points[2] = np.zeros((0, 2), int)
    points[4] = np.concatenate([points[4], points[4][:3]])  # some points twice
    return maps, points


def fixation_maps(points, shape=SHAPE):
    out = []
    for p in points:
        m = np.zeros(shape, np.uint8)
        m[p[:, 1], p[:, 0]] = 1
        out.append(m)
    return out


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


def test_same_csv_as_vistrel_eval(tmp_path, eval_binary):
    maps, points = video()
    (tmp_path / "pred").mkdir(), (tmp_path / "fix").mkdir()
    for k, (m, f) in enumerate(zip(maps, fixation_maps(points))):
        write_pgm(tmp_path / "pred" / ("%03d.pgm" % k), m)
        write_pgm(tmp_path / "fix" / ("%03d.pgm" % k), f * 255)
    for seed, jitter in [(3, True), (0, False)]:
        args = [eval_binary, "--pred", str(tmp_path / "pred"), "--fixations",
                str(tmp_path / "fix"), "--out", str(tmp_path / "m"), "--seed", str(seed),
                "--threads", "2"] + ([] if jitter else ["--no-jitter"])
        subprocess.run(args, check=True, capture_output=True)
        table, summary, csv = vistrel.score_video(np.stack(maps), points, seed=seed,
                                                  jitter=jitter, threads=3)
        assert csv == program_csv(tmp_path / "m.csv")
        written = vistrel.read_summary(tmp_path / "m.json")
        assert written["metrics"] == summary["metrics"]
        assert written["seed"] == seed and summary["frames_scored"] == 5
        # Each metric alone gives the row of its frame.
        for k in range(len(maps)):
            assert table["frame"][k] == k
            if not len(points[k]):
                assert all(math.isnan(table[m][k]) for m in METRICS)
                continue
            fix = points[k]
            d = vistrel.density(fix, vistrel.default_sigma(SHAPE[1]), shape=SHAPE)
            other = np.zeros(SHAPE, np.uint8)
            with_fix = [j for j, p in enumerate(points) if len(p)]
            for o in _vistrel.choose_other_frames(with_fix, k, seed):
                other |= fixation_maps([points[o]])[0]
            alone = {
                "auc_judd": vistrel.metrics.auc_judd(maps[k], fix, seed=seed, frame=k,
                                                     jitter=jitter),
                "auc_borji": vistrel.metrics.auc_borji(maps[k], fix, seed=seed, frame=k),
                "sauc": vistrel.metrics.sauc(maps[k], fix, other, seed=seed, frame=k),
                "nss": vistrel.metrics.nss(maps[k], fix),
                "cc": vistrel.metrics.cc(maps[k], d),
                "sim": vistrel.metrics.sim(maps[k], d),
                "kld": vistrel.metrics.kld(maps[k], d),
            }
            for m in METRICS:
                assert same(alone[m], table[m][k]), (m, k)


def test_density_is_the_programs(tmp_path, eval_binary):
    """16-bit prediction maps and given density maps: vistrel-eval reads the 16-bit
    maps as 8-bit (round(v / 257)), so the module gets those values."""
    maps, points = video(seed=4)
    wide = [m.astype(np.uint16) * 257 for m in maps]
    dens = [vistrel.density(p, 3.5, shape=SHAPE) for p in points]
    for name in ("pred", "fix", "den"):
        (tmp_path / name).mkdir()
    for k in range(len(maps)):
        write_pgm(tmp_path / "pred" / ("%d.pgm" % k), wide[k])
        write_pgm(tmp_path / "fix" / ("%d.pgm" % k), fixation_maps([points[k]])[0] * 255)
        write_pgm(tmp_path / "den" / ("%d.pgm" % k), dens[k])
    subprocess.run([eval_binary, "--pred", str(tmp_path / "pred"), "--fixations",
                    str(tmp_path / "fix"), "--density", str(tmp_path / "den"), "--out",
                    str(tmp_path / "m")], check=True, capture_output=True)
    _, _, csv = vistrel.score_video(maps, points, density=dens)
    assert csv == program_csv(tmp_path / "m.csv")
    # The density made from the same points with the same sigma is the one given.
    _, _, made = vistrel.score_video(maps, points, sigma=3.5)
    assert made == csv


def test_every_dtype_of_a_grey_map_scores_as_the_grey_map():
    maps, points = video(seed=2)
    grey = vistrel.score_video(maps, points, seed=7)
    for dtype in (np.uint16, np.int32, np.int64, np.float32, np.float64, np.int16):
        other = vistrel.score_video([m.astype(dtype) for m in maps], points, seed=7)
        assert other.csv == grey.csv, dtype
    # Fixations as maps (any non-zero value) or as points; Fortran-ordered maps.
    as_maps = vistrel.score_video([np.asfortranarray(m) for m in maps],
                                  [f * 9 for f in fixation_maps(points)], seed=7)
    assert as_maps.csv == grey.csv


def test_float_maps_follow_the_definitions():
    rng = np.random.default_rng(5)
    S = saliency_like(rng) * 0.37 + 0.01  # between the grey levels
    fix_points = random_points(rng, 15, SHAPE)
    fix = fixation_maps([fix_points])[0]
    other = fixation_maps([random_points(rng, 30, SHAPE)])[0]
    D = vistrel.density(fix, 4.0)
    for jitter in (True, False):
        assert vistrel.metrics.auc_judd(S, fix_points, seed=2, frame=5, jitter=jitter) == \
            pytest.approx(ref.auc_judd(S, fix, 2, 5, jitter), abs=1e-12)
    assert vistrel.metrics.auc_borji(S, fix, seed=2, frame=5) == \
        pytest.approx(ref.auc_borji(S, fix, 2, 5), abs=1e-12)
    assert vistrel.metrics.sauc(S, fix, other, seed=2, frame=5) == \
        pytest.approx(ref.sauc(S, fix, other, 2, 5), abs=1e-12)
    for name in ("cc", "sim", "kld"):
        assert getattr(vistrel.metrics, name)(S, D) == \
            pytest.approx(getattr(ref, name)(S, D), rel=1e-10), name
    assert vistrel.metrics.nss(S, fix) == pytest.approx(ref.nss(S, fix), rel=1e-10)


def test_score_video_follows_the_definitions():
    maps, points = video(seed=3)
    fixes = fixation_maps(points)
    dens = [vistrel.density(f, vistrel.default_sigma(SHAPE[1])) for f in fixes]
    table, _, _ = vistrel.score_video(maps, points, seed=11)
    rows = ref.score_video(maps, fixes, dens, 11)
    for k, row in enumerate(rows):
        for m, expected in zip(METRICS, row):
            got = table[m][k]
            assert (math.isnan(got) and math.isnan(expected)) or \
                got == pytest.approx(expected, rel=1e-9, abs=1e-12), (m, k)


def test_flat_maps_score_as_the_uniform_map_in_every_metric():
    """A map with no spread is the uniform map, metric by metric as in score_video and
    the programs; a density without mass leaves CC, SIM and KLD without a score."""
    maps, points = video(seed=5)
    maps[1] = np.zeros(SHAPE, np.uint8)
    maps[3] = np.full(SHAPE, 7.5, np.float32)
    table, _, _ = vistrel.score_video(maps, points, seed=2)
    sigma = vistrel.default_sigma(SHAPE[1])
    fixes = fixation_maps(points)
    others = np.maximum.reduce([f for j, f in enumerate(fixes) if j != 1])
    for k in (1, 3):
        dens = vistrel.density(fixes[k], sigma)
        got = {
            "auc_judd": vistrel.metrics.auc_judd(maps[k], points[k], seed=2, frame=k),
            "auc_borji": vistrel.metrics.auc_borji(maps[k], points[k], seed=2, frame=k),
            "sauc": vistrel.metrics.sauc(maps[k], points[k], others, seed=2, frame=k),
            "nss": vistrel.metrics.nss(maps[k], points[k]),
            "cc": vistrel.metrics.cc(maps[k], dens),
            "sim": vistrel.metrics.sim(maps[k], dens),
            "kld": vistrel.metrics.kld(maps[k], dens),
        }
        for m in METRICS:
            assert same(got[m], table[m][k]), (m, k, got[m], table[m][k])
        assert (got["auc_judd"], got["auc_borji"], got["sauc"], got["nss"], got["cc"]) == \
            (0.5, 0.5, 0.5, 0.0, 0.0)
    empty = np.zeros(SHAPE, np.uint8)
    for metric in (vistrel.metrics.cc, vistrel.metrics.sim, vistrel.metrics.kld):
        assert math.isnan(metric(maps[0], empty)) and math.isnan(metric(maps[1], empty))


@pytest.mark.parametrize("call, message", [
    (lambda: vistrel.metrics.nss(np.zeros((4, 4, 3)), [[0, 0]]),
     "saliency map must be a 2-D array of shape (H, W), not 3-D"),
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), [[5, 0]]),
     "fixations: point (x, y) = (5, 0) lies outside the map of shape (H, W) = (4, 5)"),
    # Fractional points fall on the pixel below, as the programs floor them.
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), [[-0.5, 2]]),
     "fixations: point (x, y) = (-0.5, 2.0) lies outside the map of shape (H, W) = (4, 5)"),
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), [[1, float("nan")]]),
     "fixations: point (x, y) = (1.0, nan) lies outside"),
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), np.ones((3, 3))),
     "fixations must be a map of shape (H, W) = (4, 5) or an array of (x, y) points, "
     "not an array of shape (3, 3)"),
    (lambda: vistrel.metrics.cc(np.ones((4, 5)), np.ones((4, 5))), "density map must be uint8"),
    (lambda: vistrel.metrics.cc(np.ones((4, 5)), np.ones((4, 4), np.uint8)),
     "density map has shape (H, W) = (4, 4), not (4, 5) like the saliency map"),
    (lambda: vistrel.metrics.nss(np.full((4, 5), np.nan), [[1, 1]]), "not finite"),
    (lambda: vistrel.metrics.nss(np.array([["a"]]), [[0, 0]]), "must hold integers or floats"),
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), [[1, "a"]]),
     "fixations: points must hold integers or floats, not <U21"),
    (lambda: vistrel.metrics.nss(np.ones((4, 5)), [[1, None]]),
     "fixations: points must hold integers or floats, not object"),
    (lambda: vistrel.density([[1, 2]], 2.0), "need shape=(H, W)"),
    (lambda: vistrel.density([[1, 2]], 2.0, shape=(20000, 30)),
     "density map would have shape (H, W) = (20000, 30), more than 16384 on a side"),
    # The programs' limits, in their words (--gt-sigma, --threads).
    (lambda: vistrel.density(np.ones((4, 4)), 0),
     'sigma takes a number of pixels above 0 and at most 1000, not "0.0"'),
    (lambda: vistrel.density(np.ones((4, 4)), 0.05),
     'sigma takes at least 0.1 pixels (a narrower Gaussian makes no density), not "0.05"'),
    (lambda: vistrel.score_video([np.ones((4, 4))], [[]], sigma=1001),
     'sigma takes a number of pixels above 0 and at most 1000, not "1001.0"'),
    (lambda: vistrel.score_video([np.ones((4, 4))], [[]], threads=-3),
     'threads takes a whole number from 1 to 1024, not "-3"'),
    (lambda: vistrel.score_video([np.ones((4, 4))], [[]], threads=1025),
     'threads takes a whole number from 1 to 1024, not "1025"'),
    (lambda: vistrel.score_video([np.ones((4, 4))], []), "1 prediction maps but fixations of 0"),
    (lambda: vistrel.score_video([np.ones((4, 4)), np.ones((4, 5))], [[], []]),
     "prediction map 1 has shape (H, W) = (4, 5), not (4, 4) like map 0"),
    (lambda: vistrel.Model((0.5, 0.5, 0, 0)).predict(np.zeros((4, 4), np.uint8)),
     "A frame must be 8-bit BGR (three channels): a uint8 array of shape (H, W, 3)"),
    # --seed's range, in its words.
    (lambda: vistrel.metrics.auc_borji(np.ones((4, 5)), [[1, 1]], seed=-1),
     'seed takes a whole number from 0 to 18446744073709551615, not "-1"'),
    (lambda: vistrel.metrics.auc_judd(np.ones((4, 5)), [[1, 1]], seed=2**64),
     'seed takes a whole number from 0 to 18446744073709551615, not "18446744073709551616"'),
    (lambda: vistrel.metrics.sauc(np.ones((4, 5)), [[1, 1]], [[2, 2]], seed=1.5),
     'seed takes a whole number from 0 to 18446744073709551615, not "1.5"'),
    (lambda: vistrel.score_video([np.ones((4, 4))], [[]], seed=np.int64(-7)),
     'seed takes a whole number from 0 to 18446744073709551615, not "-7"'),
    (lambda: _vistrel.choose_other_frames([0, 1, 2], 0, -1),
     'seed takes a whole number from 0 to 18446744073709551615, not "-1"'),
    (lambda: vistrel.Model((float("nan"), 0.5, 0, 0)), "weights must be finite numbers"),
    (lambda: vistrel.Model((0.5, float("inf"), 0, 0)), "weights must be finite numbers"),
])
def test_bad_input_raises_value_error(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert message in str(e.value)
    assert "\n" not in str(e.value)
    # Shapes are named as NumPy names them, height first, never as W x H.
    assert not re.search(r"\d+ ?x ?\d+|width x height|height x width", str(e.value))


def test_seeds_take_the_whole_range_of_seed():
    S, points = np.arange(20.0).reshape(4, 5), [[1, 1], [3, 2]]
    for seed in (0, 2**64 - 1, np.uint64(2**64 - 1), True):
        assert vistrel.metrics.auc_borji(S, points, seed=seed) == \
            vistrel.metrics.auc_borji(S, points, seed=int(seed))


def test_fractional_points_fall_on_the_pixel_below():
    """As the programs place a table's fixation at (floor(x), floor(y))."""
    rng = np.random.default_rng(6)
    S = rng.random((6, 8))
    assert vistrel.metrics.nss(S, [[2.7, 1.2], [7.999, 5.5]]) == \
        vistrel.metrics.nss(S, [[2, 1], [7, 5]])
    assert np.array_equal(vistrel.density([[0.5, 4.9]], 1.0, shape=(6, 8)),
                          vistrel.density([[0, 4]], 1.0, shape=(6, 8)))
    assert vistrel.metrics.auc_judd(S, np.array([[3.5, 2.25]], np.float32)) == \
        vistrel.metrics.auc_judd(S, [[3, 2]])
    for outside in ([-0.001, 2], [3, -0.5], [8.0, 1], [1, 6.2]):
        with pytest.raises(ValueError, match="lies outside the map of shape"):
            vistrel.metrics.nss(S, [outside])


def test_a_density_map_given_as_fixations_is_refused(tmp_path, eval_binary):
    """Fixation maps with more than 5 % of their pixels marked are refused in
    vistrel-eval's words, wherever fixations are taken; dense_fixations=True
    takes them as they are."""
    rng = np.random.default_rng(9)
    S = rng.random((36, 48))
    density = vistrel.density([[10, 10], [30, 20]], 4.0, shape=S.shape)
    calls = [
        lambda f, **o: vistrel.metrics.nss(S, f, **o),
        lambda f, **o: vistrel.metrics.auc_judd(S, f, **o),
        lambda f, **o: vistrel.metrics.auc_borji(S, f, **o),
        lambda f, **o: vistrel.metrics.sauc(S, f, [[1, 1]], **o),
        lambda f, **o: vistrel.metrics.sauc(S, [[1, 1]], f, **o),
        lambda f, **o: vistrel.density(f, 2.0, **o),
        lambda f, **o: vistrel.score_video([S, S], [[[1, 1]], f], **o),
    ]
    (tmp_path / "pred").mkdir(), (tmp_path / "fix").mkdir()
    write_pgm(tmp_path / "pred" / "0.pgm", (S * 255).astype(np.uint8))
    write_pgm(tmp_path / "fix" / "0.pgm", density)
    program = subprocess.run([eval_binary, "--pred", str(tmp_path / "pred"), "--fixations",
                              str(tmp_path / "fix"), "--out", str(tmp_path / "m")],
                             capture_output=True, text=True)
    assert program.returncode != 0
    words = re.search(r"marks \d+ % of its pixels as fixations, more than 5 %: a density map\?",
                      program.stderr + program.stdout).group(0)
    for call in calls:
        with pytest.raises(ValueError) as e:
            call(density)
        assert words + " (dense_fixations=True takes it as it is)" in str(e.value)
        call(density, dense_fixations=True)
    # 5 % exactly is still fixations; one pixel more is not.
    fix = np.zeros((10, 20), np.uint8)
    fix.flat[:10] = 1
    S = rng.random(fix.shape)
    for call in calls:
        call(fix)
    fix.flat[10] = 1
    for call in calls:
        with pytest.raises(ValueError, match="marks 6 % of its pixels"):
            call(fix)


def test_setup_refuses_to_build_without_the_cascades(tmp_path):
    """pip install from a folder whose data/ lacks cascade files the model needs
    stops before building, naming them and where they come from."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    shutil.copy(os.path.join(root, "setup.py"), tmp_path)
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "haarcascade_mcs_nose.xml").write_text("<opencv_storage/>")
    done = subprocess.run([sys.executable, "setup.py", "-q", "build_ext"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode != 0
    assert "haarcascade_mcs_mouth.xml" in done.stderr
    assert "scripts/setup.sh" in done.stderr
    assert not (tmp_path / "build-python").exists()


def test_files_and_cascades_that_cannot_be_read(tmp_path):
    with pytest.raises(OSError, match="Cannot read .*missing.json"):
        vistrel.read_summary(tmp_path / "missing.json")
    (tmp_path / "bad.json").write_text("{}")
    with pytest.raises(ValueError, match="bad.json"):
        vistrel.read_summary(tmp_path / "bad.json")
    with pytest.raises(OSError, match="Cascade file haarcascade_frontalface_default.xml cannot"):
        vistrel.Model(cascades=tmp_path)
    # Without faces no cascade is needed; weights are corrected as -w does.
    assert vistrel.Model((0.6, 0.6), cascades=tmp_path).weights == \
        pytest.approx((0.6, 0.4, 0, 0), abs=1e-6)


def test_model_gives_the_maps_of_vistrel(tmp_path, vistrel_binary, data_dir):
    """Five frames with a face-like pattern and motion: the model's maps are the
    bytes of Vistrel's --maps files."""
    rng = np.random.default_rng(8)
    frames = []
    base = rng.integers(0, 256, (120, 160, 3), dtype=np.uint8)
    for k in range(5):
        f = np.roll(base, 3 * k, axis=1)
        f[40:80, 60 + 4 * k:100 + 4 * k] = (40, 160, 220)
        frames.append(f)
        write_ppm(tmp_path / ("f%03d.ppm" % k), f)
    subprocess.run([vistrel_binary, "-p", str(tmp_path / "f%03d.ppm"), "--maps",
                    str(tmp_path / "maps"), "--out", str(tmp_path / "out")],
                   check=True, capture_output=True, cwd=tmp_path)
    model = vistrel.Model(cascades=data_dir)
    names = {"contrast": "contrast", "distribution": "distribution", "faces": "faces",
             "motion": "motion"}
    for k, f in enumerate(frames):
        sm, cues = model.predict(f, cues=True)
        assert np.array_equal(sm, read_png_grey(tmp_path / "maps" / ("sm_%05d.png" % k))), k
        for cue, prefix in names.items():
            expected = read_png_grey(tmp_path / "maps" / ("%s_%05d.png" % (prefix, k)))
            assert np.array_equal(cues[cue], expected), (cue, k)
    assert model.frames_seen == 5
    with pytest.raises(ValueError, match=re.escape("Frame 5 has shape (H, W) = (60, 80), not (120, 160)")):
        model.predict(frames[0][:60, :80])
    model.reset()
    assert np.array_equal(model.predict(frames[0]),
                          read_png_grey(tmp_path / "maps" / "sm_00000.png"))


def test_one_model_predicts_from_several_threads(data_dir):
    """Threads that share one Model take their turns: every call gives a map,
    and the maps are those of one thread calling predict as many times."""
    import threading
    rng = np.random.default_rng(3)
    frame = rng.integers(0, 256, (48, 64, 3), dtype=np.uint8)
    model = vistrel.Model((0.5, 0.5, 0, 0), cascades=data_dir)
    maps, errors = [], []

    def work():
        try:
            for _ in range(3):
                maps.append(model.predict(frame))
        except Exception as e:  # noqa: BLE001 -- reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert model.frames_seen == 12
    alone = vistrel.Model((0.5, 0.5, 0, 0), cascades=data_dir)
    expected = [alone.predict(frame) for _ in range(12)]
    assert sorted(m.tobytes() for m in maps) == sorted(m.tobytes() for m in expected)


def test_maps_in_the_other_byte_order_and_oversized_shapes():
    """A big-endian map scores as its little-endian self; a shape beyond a map's
    size is refused, never cut to 32 bits."""
    rng = np.random.default_rng(5)
    S = rng.random((30, 40)).astype("<f4")
    points = [[3, 4], [20, 10], [35, 25]]
    for dtype in (">f4", ">f8", ">u2"):
        little = S.astype(dtype.replace(">", "<")) if dtype != ">u2" else \
            (S * 1000).astype("<u2")
        big = little.astype(dtype)
        assert vistrel.metrics.nss(big, points) == vistrel.metrics.nss(little, points), dtype
        assert vistrel.metrics.auc_judd(big, points) == vistrel.metrics.auc_judd(little, points)
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(1, 2**31 + 5), strides=(0, 0))
    with pytest.raises(ValueError, match=re.escape(
            "saliency map has shape (H, W) = (1, 2147483653), more than 16384 on a side")):
        vistrel.metrics.nss(huge, [[0, 0]])

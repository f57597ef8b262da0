// The Python module: NumPy arrays in and out of the library, nothing more.
// Arrays become cv::Mat headers over their own memory where the layout allows
// (rows of contiguous values of a type the library reads); every number comes
// from the library, so the module scores exactly as the programs do.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/numbers.h"
#include "evaluation/ground_truth.h"
#include "evaluation/saliency_metrics.h"
#include "readers/dataset_reader.h"
#include "readers/fixation_table.h"
#include "results/run_summary.h"
#include "run/model.h"
#include "scoring/video_scoring.h"

namespace py = pybind11;
using namespace vistrel;

namespace {

using Field = double FrameScores::*;

[[noreturn]] void valueError(const std::string& line) { throw py::value_error(line); }

// A library failure as Python's error of its kind: OSError for a file or
// folder that cannot be read or written, ValueError for what was given.
[[noreturn]] void raise(const Status& s) {
  if (s.kind == ErrorKind::kIo) {
    PyErr_SetString(PyExc_OSError, s.message.c_str());
    throw py::error_already_set();
  }
  valueError(s.message);
}

// A density sigma within the programs' limits (--gt-sigma's), refused in
// their words with the value as Python shows it.
void checkSigma(double sigma) {
  std::string err;
  if (!checkGtSigma("sigma", sigma, py::cast<std::string>(py::repr(py::float_(sigma))), &err))
    valueError(err);
}

// A seed within --seed's range (0 to 2^64 - 1), refused in its words with the
// value as Python shows it.
uint64_t seedOf(const py::handle& seed) {
  // Any integer (Python's or NumPy's) as its digits; anything else as Python
  // shows it, which the number grammar refuses.
  const bool integer = PyIndex_Check(seed.ptr()) != 0;
  const std::string text = py::cast<std::string>(
      integer ? py::str(py::module_::import("operator").attr("index")(seed)) : py::str(seed));
  uint64_t value = 0;
  std::string err;
  if (!readCount("seed", text, 0, UINT64_MAX, &value, &err)) valueError(err);
  return value;
}

// "(H, W) = (rows, cols)": every shape the module names, as NumPy orders it.
std::string hwText(cv::Size s) { return "(H, W) = " + shapeText(s); }

// A 2-D array as a cv::Mat over the same memory when its rows are contiguous
// values of a type OpenCV holds; otherwise a copy as `fallback` (a cv depth).
// keep holds the converted array alive.
cv::Mat asMat(const py::array& a, const char* what, py::object* keep) {
  if (a.ndim() != 2)
    valueError(std::string(what) + " must be a 2-D array of shape (H, W), not " +
               std::to_string(a.ndim()) + "-D");
  const py::dtype dt = a.dtype();
  const char kind = dt.kind();
  int depth = -1;
  if (kind == 'u' && dt.itemsize() == 1) depth = CV_8U;
  if (kind == 'u' && dt.itemsize() == 2) depth = CV_16U;
  if (kind == 'f' && dt.itemsize() == 4) depth = CV_32F;
  if (kind == 'f' && dt.itemsize() == 8) depth = CV_64F;
  if (kind == 'b') depth = CV_8U;
  // A map larger than a map can be is refused, not cut to 32 bits.
  if (a.shape(0) > kMaxMapSide || a.shape(1) > kMaxMapSide)
    valueError(std::string(what) + " has shape (H, W) = (" + std::to_string(a.shape(0)) + ", " +
               std::to_string(a.shape(1)) + "), more than " + std::to_string(kMaxMapSide) +
               " on a side");
  py::array arr = a;
  // Values in the other byte order are brought to this machine's, as NumPy
  // reads them.
  if (depth >= 0 && !dt.attr("isnative").cast<bool>())
    arr = a.attr("astype")(dt.attr("newbyteorder")("="));
  if (depth < 0) {
    if (kind != 'i' && kind != 'u' && kind != 'f')
      valueError(std::string(what) + " must hold integers or floats, not " +
                 py::cast<std::string>(py::str(py::object(dt))));
    // Every other integer or float type is read as double, exactly for integers
    // up to 2^53.
    arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    depth = CV_64F;
  } else if (arr.strides(1) != arr.itemsize() || arr.strides(0) < 0 ||
             arr.strides(0) % arr.itemsize()) {
    arr = py::array::ensure(arr, py::array::c_style);
  }
  *keep = arr;
  return cv::Mat(static_cast<int>(arr.shape(0)), static_cast<int>(arr.shape(1)),
                 CV_MAKETYPE(depth, 1), const_cast<void*>(arr.data()),
                 static_cast<size_t>(arr.strides(0)));
}

// The smallest and largest of a float map's values and whether all are
// finite, in one pass.
template <typename T>
bool finiteExtremes(const cv::Mat& S, double* lowest, double* highest) {
  // Four lanes, so that no comparison waits on the one before.
  T lo[4], hi[4];
  std::fill(lo, lo + 4, S.at<T>(0, 0));
  std::fill(hi, hi + 4, S.at<T>(0, 0));
  bool finite = true;
  for (int y = 0; y < S.rows; ++y) {
    const T* row = S.ptr<T>(y);
    int x = 0;
    for (; x + 4 <= S.cols; x += 4)
      for (int q = 0; q < 4; ++q) {
        const T v = row[x + q];
        finite &= v - v == 0;  // false for infinities and NaN
        lo[q] = v < lo[q] ? v : lo[q];
        hi[q] = v > hi[q] ? v : hi[q];
      }
    for (; x < S.cols; ++x) {
      const T v = row[x];
      finite &= v - v == 0;
      lo[0] = v < lo[0] ? v : lo[0];
      hi[0] = v > hi[0] ? v : hi[0];
    }
  }
  *lowest = *std::min_element(lo, lo + 4), *highest = *std::max_element(hi, hi + 4);
  return finite;
}

// The saliency map S: any integer or float type, finite values.
cv::Mat saliencyMat(const py::array& a, py::object* keep) {
  cv::Mat S = asMat(a, "saliency map", keep);
  if (S.empty()) valueError("saliency map is empty");
  double lowest = 0, highest = 0;
  bool finite = true;
  if (S.depth() == CV_32F) finite = finiteExtremes<float>(S, &lowest, &highest);
  if (S.depth() == CV_64F) finite = finiteExtremes<double>(S, &lowest, &highest);
  if (!finite) valueError("saliency map holds a value that is not finite (NaN or infinity)");
  return S;
}

// Fixations: a map of the frame's size (non-zero = fixation) or an array of
// (x, y) points, as the library's fixation map (8-bit, 1 at fixations). A map
// with more fixations than a fixation map holds is refused as the programs
// refuse it (checkFixationShare) unless dense; a point falls on the pixel the
// programs place it on (fixationPixel), and one outside the frame is refused.
cv::Mat fixationMat(const py::object& f, cv::Size frame, const std::string& what, bool dense) {
  py::array a = py::array::ensure(f);
  if (!a) valueError(what + " must be an array");
  if (a.ndim() == 2 && a.shape(0) == frame.height && a.shape(1) == frame.width) {
    py::object keep;
    const cv::Mat m = asMat(a, what.c_str(), &keep);
    cv::Mat fix;
    cv::compare(m, 0, fix, cv::CMP_NE);
    std::string err;
    if (!dense && !checkFixationShare("The map given as " + what, cv::countNonZero(fix),
                                      fix.total(), "dense_fixations=True", &err))
      valueError(err);
    return fix / 255;
  }
  if (a.size() == 0) return cv::Mat::zeros(frame, CV_8UC1);
  if (a.ndim() != 2 || a.shape(1) != 2)
    valueError(what + " must be a map of shape " + hwText(frame) +
               " or an array of (x, y) points, not an array of shape " +
               py::cast<std::string>(py::str(a.attr("shape"))));
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f' && kind != 'b')
    valueError(what + ": points must hold integers or floats, not " +
               py::cast<std::string>(py::str(py::object(a.dtype()))));
  // Doubles hold every position that can fall inside a map exactly.
  auto pts = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
  const auto p = pts.unchecked<2>();
  std::vector<cv::Point> points;
  for (py::ssize_t i = 0; i < p.shape(0); ++i) {
    const std::optional<cv::Point> pixel = fixationPixel(p(i, 0), p(i, 1), frame);
    if (!pixel) {
      const py::object row = a[py::int_(i)].attr("tolist")();
      valueError(what + ": point (x, y) = (" + py::cast<std::string>(py::str(row[py::int_(0)])) +
                 ", " + py::cast<std::string>(py::str(row[py::int_(1)])) +
                 ") lies outside the map of shape " + hwText(frame));
    }
    points.push_back(*pixel);
  }
  return fixationMap(points, frame);
}

// A density map: 8-bit, of the frame's size.
cv::Mat densityMat(const py::array& a, cv::Size frame, py::object* keep) {
  cv::Mat d = asMat(a, "density map", keep);
  if (d.depth() != CV_8U || a.dtype().kind() == 'b')
    valueError("density map must be uint8, as vistrel.density makes it, not " +
               py::cast<std::string>(py::str(py::object(a.dtype()))));
  if (d.size() != frame)
    valueError("density map has shape " + hwText(d.size()) + ", not " + shapeText(frame) +
               " like the saliency map");
  return d;
}

py::array_t<uint8_t> toArray(const cv::Mat& m) {
  CV_Assert(m.type() == CV_8UC1);
  py::array_t<uint8_t> out({m.rows, m.cols});
  for (int y = 0; y < m.rows; ++y) std::memcpy(out.mutable_data(y, 0), m.ptr(y), m.cols);
  return out;
}

// A metric that reads fixations (and, for shuffled AUC, the other frames'
// fixations), by the programs' rules for flat maps (scoreMetric).
double fixationMetric(Field field, const py::array& S, const py::object& f, const py::object& other,
                      uint64_t seed, int frame, bool jitter, bool dense) {
  py::object keep;
  const cv::Mat s = saliencyMat(S, &keep), fix = fixationMat(f, s.size(), "fixations", dense);
  const cv::Mat others =
      other.is_none() ? cv::Mat() : fixationMat(other, s.size(), "other_fixations", dense);
  py::gil_scoped_release free;
  return scoreMetric(field, s, fix, {}, others, seed, frame, jitter);
}

py::object summaryObject(const RunSummary& s) {
  return py::module_::import("json").attr("loads")(formatRunSummary(s));
}

}  // namespace

PYBIND11_MODULE(_vistrel, m) {
  m.doc() = "Binding of the Vistrel library (see the vistrel package).";
  // The data folder of the build, where a module used from the build tree finds
  // the cascades.
  m.attr("DATA_DIR") = VISTREL_DATA_DIR;

  m.def("auc_judd",
        [](py::array S, py::object f, py::object seed, int frame, bool jitter, bool dense) {
          return fixationMetric(&FrameScores::aucJudd, S, f, py::none(), seedOf(seed), frame,
                                jitter, dense);
        });
  m.def("auc_borji", [](py::array S, py::object f, py::object seed, int frame, bool dense) {
    return fixationMetric(&FrameScores::aucBorji, S, f, py::none(), seedOf(seed), frame, false,
                          dense);
  });
  m.def("sauc",
        [](py::array S, py::object f, py::object other, py::object seed, int frame, bool dense) {
          return fixationMetric(&FrameScores::sauc, S, f, other, seedOf(seed), frame, false, dense);
        });
  m.def("nss", [](py::array S, py::object f, bool dense) {
    return fixationMetric(&FrameScores::nss, S, f, py::none(), 0, 0, false, dense);
  });
  // The density metrics: no CC, SIM or KLD against a density without mass.
  for (auto [name, field] : {std::pair<const char*, Field>{"cc", &FrameScores::cc},
                             {"sim", &FrameScores::sim},
                             {"kld", &FrameScores::kld}}) {
    m.def(name, [field = field](py::array S, py::array density) {
      py::object keepS, keepD;
      const cv::Mat s = saliencyMat(S, &keepS), d = densityMat(density, s.size(), &keepD);
      py::gil_scoped_release free;
      return scoreMetric(field, s, {}, d, {}, 0, 0, false);
    });
  }
  m.def(
      "choose_other_frames",
      [](const std::vector<int>& withFixations, int k, py::object seed, int count) {
        return chooseOtherFrames(withFixations, k, seedOf(seed), count);
      },
      py::arg("frames_with_fixations"), py::arg("k"), py::arg("seed"), py::arg("count") = 10);

  m.def("density", [](py::object f, double sigma, std::optional<std::pair<int, int>> shape,
                      bool dense) {
    checkSigma(sigma);
    py::array a = py::array::ensure(f);
    int64_t h = 0, w = 0;
    if (shape) {
      h = shape->first, w = shape->second;
    } else if (a && a.ndim() == 2 && !(a.shape(1) == 2 && a.shape(0) != 2)) {
      h = a.shape(0), w = a.shape(1);
    } else {
      valueError("density: fixations given as points need shape=(H, W)");
    }
    if (w < 1 || h < 1) valueError("density: shape must be positive");
    // Refused before a map of that size is made, as any map beyond it.
    if (h > kMaxMapSide || w > kMaxMapSide)
      valueError("density map would have shape (H, W) = (" + std::to_string(h) + ", " +
                 std::to_string(w) + "), more than " + std::to_string(kMaxMapSide) + " on a side");
    const cv::Size frame(static_cast<int>(w), static_cast<int>(h));
    const cv::Mat fix = fixationMat(f, frame, "fixations", dense);
    cv::Mat d;
    {
      py::gil_scoped_release free;
      d = densityMap(fix, sigma);
    }
    return toArray(d);
  });
  m.def("default_sigma", &defaultGtSigma);

  m.def("score_video", [](py::list predictions, py::list fixations, py::object densities,
                          py::object seedObject, bool jitter, std::optional<double> sigma,
                          int threads, bool dense) {
    const uint64_t seed = seedOf(seedObject);
    const size_t T = predictions.size();
    if (T == 0) valueError("score_video: no prediction maps");
    if (fixations.size() != T)
      valueError("score_video: " + std::to_string(T) + " prediction maps but fixations of " +
                 std::to_string(fixations.size()) + " frames");
    if (sigma) checkSigma(*sigma);
    std::string err;
    if (!checkThreads("threads", threads, &err)) valueError(err);
    std::vector<py::object> keep(T);
    std::vector<cv::Mat> S(T), D;
    std::vector<std::vector<cv::Point>> points(T);
    for (size_t k = 0; k < T; ++k) {
      S[k] = saliencyMat(py::array::ensure(predictions[k]), &keep[k]);
      if (S[k].size() != S[0].size())
        valueError("prediction map " + std::to_string(k) + " has shape " + hwText(S[k].size()) +
                   ", not " + shapeText(S[0].size()) + " like map 0");
      const cv::Mat fix =
          fixationMat(fixations[k], S[0].size(), "fixations of frame " + std::to_string(k), dense);
      cv::findNonZero(fix, points[k]);
    }
    std::vector<py::object> keepD;
    if (!densities.is_none()) {
      py::list dl = densities;
      if (dl.size() != T)
        valueError("score_video: " + std::to_string(T) + " prediction maps but " +
                   std::to_string(dl.size()) + " density maps");
      keepD.resize(T);
      for (size_t k = 0; k < T; ++k)
        D.push_back(densityMat(py::array::ensure(dl[k]), S[0].size(), &keepD[k]));
    }
    ScoringOptions options;
    options.gtSigma = sigma;
    options.seed = seed;
    options.jitter = jitter;
    options.threads = threads;
    MapScores scores;
    {
      py::gil_scoped_release free;
      const VideoFixations video(std::move(points), S[0].size());
      scoreMaps(S, video, D, options, &scores);
    }
    py::dict table;
    py::array_t<int64_t> frame(T), fixationCount(T);
    for (size_t k = 0; k < T; ++k) {
      frame.mutable_at(k) = k;
      fixationCount.mutable_at(k) = scores.frames[k].fixations;
    }
    table["frame"] = frame;
    table["fixations"] = fixationCount;
    for (int i = 0; i < kMetricCount; ++i) {
      py::array_t<double> column(T);
      for (size_t k = 0; k < T; ++k) column.mutable_at(k) = metricValues(scores.frames[k])[i];
      table[kMetricNames[i]] = column;
    }
    return py::make_tuple(table, summaryObject(scores.summary), scores.csv);
  });

  m.def("read_summary", [](const std::string& path) {
    RunSummary s;
    Status status;
    if (!readRunSummary(path, &s, &status)) raise(status);
    return summaryObject(s);
  });

  py::class_<Model>(m, "Model")
      .def(py::init([](std::array<float, 4> weights, std::vector<std::string> cascadeDirs) {
        Status status;
        std::unique_ptr<Model> model = Model::create(weights, cascadeDirs, &status);
        if (!model) raise(status);
        return model;
      }))
      .def("predict",
           [](Model& model, py::array frame, bool cues) -> py::object {
             if (frame.ndim() != 3 || frame.shape(2) != 3 || frame.dtype().kind() != 'u' ||
                 frame.itemsize() != 1)
               valueError(
                   "A frame must be 8-bit BGR (three channels): a uint8 array of shape (H, W, "
                   "3)");
             auto a = py::array_t<uint8_t, py::array::c_style>::ensure(frame);
             const cv::Mat im(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), CV_8UC3,
                              const_cast<uint8_t*>(a.data()));
             cv::Mat SM;
             CueMaps c;
             Status status;
             bool done;
             {
               py::gil_scoped_release free;
               done = model.predict(im, &SM, &c, &status);
             }
             if (!done) raise(status);
             if (!cues) return toArray(SM);
             py::dict d;
             d["contrast"] = toArray(c.contrastMat);
             d["distribution"] = toArray(c.gaussianMat);
             d["faces"] = toArray(c.facesMat);
             d["motion"] = toArray(c.movementMat);
             return py::make_tuple(toArray(SM), d);
           })
      .def("reset", &Model::reset)
      .def_property_readonly("frames_seen", &Model::framesSeen)
      .def_property_readonly("weights", [](const Model& model) {
        const Weights w = model.weights();
        return py::make_tuple(w.w_globalContrast, w.w_gaussianDist, w.w_face, w.w_movement);
      });
}

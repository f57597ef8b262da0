#include "cues/cascade_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "cues/cascade_kernel.h"
#include "simd/simd.h"

namespace vistrel {

namespace {

// A thread keeps its search buffers (about 13 bytes a pixel of the image
// searched: the scaled image, its sums, squared sums and the plane; tilted
// sums, 8 more, for the feature cascades inside faces) for its next search,
// up to images of this many pixels.
constexpr int kMostPixelsKept = 1 << 20;

// The library subtracts this from every stage threshold it reads.
constexpr float kThresholdEps = 1e-5f;

bool readFeature(const cv::FileNode& node, CascadeModel::Feature* f) {
  const cv::FileNode rects = node["rects"];
  if (rects.empty() || rects.size() > 3) return false;
  int ri = 0;
  for (cv::FileNodeIterator it = rects.begin(); it != rects.end(); ++it, ++ri) {
    const cv::FileNode r = *it;
    if (r.size() != 5) return false;
    f->rect[ri] = cv::Rect(static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                           static_cast<int>(r[3]));
    f->weight[ri] = static_cast<float>(r[4]);
  }
  f->tilted = static_cast<int>(node["tilted"]) != 0;
  return true;
}

// The cascade file format the library writes since its version 2.4.
bool readNewFormat(const cv::FileNode& root, CascadeModel* m, std::string* why) {
  if (static_cast<std::string>(root["stageType"]) != "BOOST") {
    *why = "not a boosted cascade";
    return false;
  }
  if (static_cast<std::string>(root["featureType"]) != "HAAR") {
    *why = "features other than Haar";
    return false;
  }
  m->window = cv::Size(static_cast<int>(root["width"]), static_cast<int>(root["height"]));
  if (static_cast<int>(root["featureParams"]["maxCatCount"]) != 0) {
    *why = "categorical features";
    return false;
  }
  const cv::FileNode stages = root["stages"];
  for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
    const cv::FileNode stageNode = *it;
    CascadeModel::Stage stage;
    stage.threshold = static_cast<float>(stageNode["stageThreshold"]) - kThresholdEps;
    const cv::FileNode weak = stageNode["weakClassifiers"];
    stage.first = static_cast<int>(m->trees.size());
    stage.count = static_cast<int>(weak.size());
    for (cv::FileNodeIterator w = weak.begin(); w != weak.end(); ++w) {
      const cv::FileNode internal = (*w)["internalNodes"];
      const cv::FileNode leaves = (*w)["leafValues"];
      CascadeModel::Tree tree;
      tree.firstNode = static_cast<int>(m->nodes.size());
      tree.nodeCount = static_cast<int>(internal.size() / 4);
      tree.firstLeaf = static_cast<int>(m->leaves.size());
      if (tree.nodeCount < 1 || internal.size() % 4 != 0 ||
          static_cast<int>(leaves.size()) != tree.nodeCount + 1) {
        *why = "a tree whose nodes and leaves do not match";
        return false;
      }
      for (int k = 0; k < tree.nodeCount; ++k) {
        CascadeModel::Node node;
        node.left = static_cast<int>(internal[4 * k]);
        node.right = static_cast<int>(internal[4 * k + 1]);
        node.feature = static_cast<int>(internal[4 * k + 2]);
        node.threshold = static_cast<float>(internal[4 * k + 3]);
        // Children stay inside their tree, leaves inside its leaves.
        for (const int child : {node.left, node.right}) {
          if (child >= tree.nodeCount || -child > tree.nodeCount) {
            *why = "a tree with a child outside it";
            return false;
          }
          // The engine walks down only; anything else is the library's.
          if (child > 0 && child <= k) m->why = "a tree whose nodes point back";
        }
        m->nodes.push_back(node);
      }
      for (int k = 0; k <= tree.nodeCount; ++k) m->leaves.push_back(static_cast<float>(leaves[k]));
      m->mostNodes = std::max(m->mostNodes, tree.nodeCount);
      m->trees.push_back(tree);
    }
    m->stages.push_back(stage);
  }
  const cv::FileNode features = root["features"];
  for (cv::FileNodeIterator it = features.begin(); it != features.end(); ++it) {
    CascadeModel::Feature f;
    if (!readFeature(*it, &f)) {
      *why = "a feature without 1 to 3 rectangles";
      return false;
    }
    m->features.push_back(f);
  }
  if (m->mostNodes > cascade_kernel::kMostTreeNodes) m->why = "trees of too many nodes";
  m->evaluable = m->why.empty();
  return true;
}

// The older format, carried over as the library's loader converts it: one
// feature per node, in file order. Only its stumps are evaluated here.
bool readOldFormat(const cv::FileNode& root, CascadeModel* m, std::string* why) {
  const cv::FileNode size = root["size"];
  if (size.size() != 2) {
    *why = "no cascade";
    return false;
  }
  m->window = cv::Size(static_cast<int>(size[0]), static_cast<int>(size[1]));
  m->evaluable = true;
  const cv::FileNode stages = root["stages"];
  for (cv::FileNodeIterator it = stages.begin(); it != stages.end(); ++it) {
    const cv::FileNode stageNode = *it;
    CascadeModel::Stage stage;
    stage.threshold =
        static_cast<float>(static_cast<double>(stageNode["stage_threshold"])) - kThresholdEps;
    const cv::FileNode trees = stageNode["trees"];
    stage.first = static_cast<int>(m->trees.size());
    stage.count = static_cast<int>(trees.size());
    for (cv::FileNodeIterator t = trees.begin(); t != trees.end(); ++t) {
      const cv::FileNode tree = *t;
      if (tree.size() != 1 || tree[0]["left_val"].empty() || tree[0]["right_val"].empty()) {
        m->evaluable = false;
        m->why = "trees of more than one node in the old file format";
      }
      for (cv::FileNodeIterator nodeIt = tree.begin(); nodeIt != tree.end(); ++nodeIt) {
        const cv::FileNode node = *nodeIt;
        CascadeModel::Feature f;
        if (!readFeature(node["feature"], &f)) {
          *why = "a feature without 1 to 3 rectangles";
          return false;
        }
        CascadeModel::Tree stump;
        stump.firstNode = static_cast<int>(m->nodes.size());
        stump.firstLeaf = static_cast<int>(m->leaves.size());
        CascadeModel::Node n;
        n.feature = static_cast<int>(m->features.size());
        n.threshold = static_cast<float>(static_cast<double>(node["threshold"]));
        m->features.push_back(f);
        m->nodes.push_back(n);
        m->leaves.push_back(static_cast<float>(static_cast<double>(node["left_val"])));
        m->leaves.push_back(static_cast<float>(static_cast<double>(node["right_val"])));
        m->trees.push_back(stump);
      }
    }
    m->stages.push_back(stage);
  }
  m->mostNodes = 1;
  return true;
}

// Where a corner (dx, dy) of a window lies in a level's plane, from the
// window's own corner: in a plane of whole rows (step 1), or in one whose
// rows hold the even columns and then the odd ones (step 2), so that windows
// two columns apart are neighbours in memory.
struct PlaneLayout {
  int stride = 0;
  int half = 0;  // 0 for whole rows
  int tiltedOffset = 0;
  int at(int dx, int dy) const {
    if (half == 0) return dy * stride + dx;
    const int column = (dx % 2 == 0) ? dx / 2 : half + (dx - 1) / 2;
    return dy * stride + column;
  }
};

cascade_kernel::Cascade layOut(const CascadeModel& m, const PlaneLayout& plane) {
  cascade_kernel::Cascade c;
  c.stumps.reserve(m.nodes.size());
  for (const CascadeModel::Node& n : m.nodes) {
    const CascadeModel::Feature& f = m.features[n.feature];
    cascade_kernel::Stump k;
    for (int ri = 0; ri < 3; ++ri) {
      const cv::Rect& r = f.rect[ri];
      if (f.tilted) {
        const int t = plane.tiltedOffset;
        k.ofs[ri][0] = t + plane.at(r.x, r.y);
        k.ofs[ri][1] = t + plane.at(r.x - r.height, r.y + r.height);
        k.ofs[ri][2] = t + plane.at(r.x + r.width, r.y + r.width);
        k.ofs[ri][3] = t + plane.at(r.x + r.width - r.height, r.y + r.width + r.height);
      } else {
        k.ofs[ri][0] = plane.at(r.x, r.y);
        k.ofs[ri][1] = plane.at(r.x + r.width, r.y);
        k.ofs[ri][2] = plane.at(r.x, r.y + r.height);
        k.ofs[ri][3] = plane.at(r.x + r.width, r.y + r.height);
      }
      k.weight[ri] = f.weight[ri];
    }
    k.rects = f.weight[2] != 0.0f ? 3 : 2;
    k.threshold = n.threshold;
    k.left = n.left;
    k.right = n.right;
    c.stumps.push_back(k);
  }
  c.leaves = m.leaves;
  for (const CascadeModel::Tree& t : m.trees) {
    c.trees.push_back({t.firstNode, t.nodeCount, t.firstLeaf});
    cascade_kernel::Stump& root = c.stumps[t.firstNode];
    root.leftLeaf = root.left <= 0 ? m.leaves[t.firstLeaf - root.left] : 0.f;
    root.rightLeaf = root.right <= 0 ? m.leaves[t.firstLeaf - root.right] : 0.f;
  }
  for (const CascadeModel::Stage& s : m.stages)
    c.stages.push_back({s.first, s.count, static_cast<double>(s.threshold)});
  c.stumpsOnly = m.mostNodes == 1;
  return c;
}

// A sum over the integral image at four corners, wrapping as the library's
// 32-bit sums do.
inline uint32_t cornerSum(const int* p, const int* ofs) {
  return static_cast<uint32_t>(p[ofs[0]]) - static_cast<uint32_t>(p[ofs[1]]) -
         static_cast<uint32_t>(p[ofs[2]]) + static_cast<uint32_t>(p[ofs[3]]);
}

// The buffers of one search, reused from level to level.
// The buffers of a thread's searches, grown to the largest level searched
// and kept for the next search (fresh pages for every level cost more than
// the sums written into them), unless the image was larger than
// kMostPixelsKept.
struct Level {
  std::vector<uint8_t> scaled;
  std::vector<int> sum, sqsum, tilted;
  std::vector<int> plane;  // sum rows, then tilted rows, padded for the last lanes
  std::vector<float> vnf;
  std::vector<unsigned char> ok;
  std::vector<int> passed;
};

template <class T>
T* atLeast(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

// The engine has no plain form of its own: without the AVX2 scan, the
// library's detector runs (cascadeEngineAvailable is false).
const simd::Kernel<decltype(&cascade_kernel::avx2::scanRow)> kScanRow{
    nullptr, nullptr, VISTREL_SIMD_FORM(cascade_kernel::avx2::scanRow)};

// The scan of one pyramid level, as the library's CascadeClassifierInvoker
// does it over all its stripes. REQUIRES: cascadeEngineAvailable().
void scanLevel(const CascadeModel& m, const cv::Mat& image, float scale, int nstripes, Level& lv,
               std::vector<cv::Rect>* out) {
  const cv::Size sz(cvRound(image.cols / scale), cvRound(image.rows / scale));
  const cv::Size szi(sz.width + 1, sz.height + 1);
  const int ystep = scale >= 2 ? 1 : 2;
  const cv::Size szw(std::max(szi.width - m.window.width, 0),
                     std::max(szi.height - m.window.height, 0));
  const int stripeSize = std::max((szw.height / ystep + nstripes - 1) / nstripes, 1) * ystep;
  const int y1 = std::min(nstripes * stripeSize, szw.height);
  const cv::Size winSize(cvRound(m.window.width * scale), cvRound(m.window.height * scale));
  if (szw.width <= 0 || y1 <= 0) return;

  // Headers over the kept buffers: the library's calls write into them.
  const size_t cells = static_cast<size_t>(szi.area());
  cv::Mat scaled(sz, CV_8U, atLeast(lv.scaled, static_cast<size_t>(sz.area())));
  cv::Mat sum(szi, CV_32S, atLeast(lv.sum, cells)), sqsum(szi, CV_32S, atLeast(lv.sqsum, cells));
  cv::Mat tilted;
  cv::resize(image, scaled, sz, 1. / scale, 1. / scale, cv::INTER_LINEAR_EXACT);
  if (m.hasTilted) {
    tilted = cv::Mat(szi, CV_32S, atLeast(lv.tilted, cells));
    cv::integral(scaled, sum, sqsum, tilted, CV_32S, CV_32S);
  } else {
    cv::integral(scaled, sum, sqsum, CV_32S, CV_32S);
  }

  // The plane the windows are read from; its padding takes the reads of the
  // lanes past a row's last window.
  PlaneLayout layout;
  const int planeRows = szi.height + 1;
  if (ystep == 1) {
    layout.stride = szi.width + 16;
  } else {
    layout.half = (szi.width + 1) / 2;
    layout.stride = 2 * layout.half + 16;
  }
  const int planes = m.hasTilted ? 2 : 1;
  layout.tiltedOffset = planeRows * layout.stride;
  // Its padding holds what earlier levels left there: the lanes that read it
  // are past the row's end and their results are never used.
  int* plane = atLeast(lv.plane, static_cast<size_t>(planes) * planeRows * layout.stride + 64);
  for (int pi = 0; pi < planes; ++pi) {
    const cv::Mat& src = pi == 0 ? sum : tilted;
    int* dst = plane + pi * layout.tiltedOffset;
    for (int y = 0; y < szi.height; ++y) {
      const int* s = src.ptr<int>(y);
      int* d = dst + y * layout.stride;
      if (ystep == 1) {
        std::copy(s, s + szi.width, d);
      } else {
        for (int x = 0; x < szi.width; x += 2) d[x / 2] = s[x];
        for (int x = 1; x < szi.width; x += 2) d[layout.half + x / 2] = s[x];
      }
    }
  }
  const cascade_kernel::Cascade cascade = layOut(m, layout);

  // The variance window: the model's window less a border of one pixel.
  const cv::Rect norm(1, 1, m.window.width - 2, m.window.height - 2);
  const int sstep = static_cast<int>(sum.step1());
  const int qstep = static_cast<int>(sqsum.step1());
  const int nofs[4] = {norm.y * sstep + norm.x, norm.y * sstep + norm.x + norm.width,
                       (norm.y + norm.height) * sstep + norm.x,
                       (norm.y + norm.height) * sstep + norm.x + norm.width};
  const int qofs[4] = {norm.y * qstep + norm.x, norm.y * qstep + norm.x + norm.width,
                       (norm.y + norm.height) * qstep + norm.x,
                       (norm.y + norm.height) * qstep + norm.x + norm.width};
  const double area = norm.area();

  const int n = (szw.width + ystep - 1) / ystep;
  atLeast(lv.vnf, n + 8);
  atLeast(lv.ok, n + 8);
  atLeast(lv.passed, n);
  // The lanes past the row's end are never evaluable.
  std::fill(lv.ok.begin() + n, lv.ok.end(), 0);
  for (int y = 0; y < y1; y += ystep) {
    const int* srow = sum.ptr<int>(y);
    const int* qrow = sqsum.ptr<int>(y);
    for (int j = 0; j < n; ++j) {
      const int x = j * ystep;
      const int valsum = static_cast<int>(cornerSum(srow + x, nofs));
      const unsigned valsqsum = cornerSum(qrow + x, qofs);
      double nf = area * valsqsum - static_cast<double>(valsum) * valsum;
      if (nf > 0.) {
        nf = std::sqrt(nf);
        const float factor = static_cast<float>(1. / nf);
        lv.vnf[j] = factor;
        // A window whose grey levels hardly vary is not evaluated.
        lv.ok[j] = area * factor < 1e-1;
      } else {
        lv.vnf[j] = 1.f;
        lv.ok[j] = 0;
      }
    }
    const int* base = plane + y * layout.stride;
    const int found =
        kScanRow.chosen()(cascade, base, lv.vnf.data(), lv.ok.data(), n, lv.passed.data());
    for (int i = 0; i < found; ++i) {
      const int x = lv.passed[i] * ystep;
      out->push_back(
          cv::Rect(cvRound(x * scale), cvRound(y * scale), winSize.width, winSize.height));
    }
  }
}

}  // namespace

bool loadCascadeModel(const std::string& path, CascadeModel* model, std::string* err) {
  *model = CascadeModel();
  std::string why;
  bool read = false;
  try {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    if (!fs.isOpened()) {
      if (err) *err = "Cascade file " + path + " cannot be read";
      return false;
    }
    const cv::FileNode root = fs.getFirstTopLevelNode();
    read = root["stageType"].empty() ? readOldFormat(root, model, &why)
                                     : readNewFormat(root, model, &why);
  } catch (const cv::Exception& e) {
    why = e.what();
  }
  if (read) {
    for (const CascadeModel::Node& n : model->nodes)
      if (n.feature < 0 || n.feature >= static_cast<int>(model->features.size())) {
        read = false;
        why = "a node naming a feature the file does not hold";
      }
    for (const CascadeModel::Feature& f : model->features) model->hasTilted |= f.tilted;
    if (model->window.width < 3 || model->window.height < 3) {
      read = false;
      why = "no window size";
    }
  }
  if (!read) {
    *model = CascadeModel();
    if (err) *err = "Cascade file " + path + " holds no usable cascade: " + why;
    return false;
  }
  return true;
}

simd::Choice cascadeEngineChoice() { return simd::choiceOf("cascadeSearch", kScanRow); }

bool cascadeEngineAvailable() {
#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6
  static const bool libraryMatches = cv::getVersionMajor() == 4 && cv::getVersionMinor() == 6;
  return libraryMatches && kScanRow.chosen() != nullptr;
#else
  return false;
#endif
}

std::vector<cv::Rect> cascadeCandidates(const CascadeModel& model, const cv::Mat& image,
                                        double scaleFactor, const cv::Size& minSize,
                                        const cv::Size& maxSizeGiven) {
  std::vector<cv::Rect> found;
  const cv::Size imgsz = image.size();
  const cv::Size win = model.window;
  const cv::Size maxSize =
      (maxSizeGiven.height == 0 || maxSizeGiven.width == 0) ? imgsz : maxSizeGiven;
  if (imgsz.height < win.height || imgsz.width < win.width) return found;

  // The library's pyramid: factors multiplied in double, kept in float.
  std::vector<float> all, scales;
  for (double factor = 1;; factor *= scaleFactor) {
    const cv::Size w(cvRound(win.width * factor), cvRound(win.height * factor));
    if (w.width > imgsz.width || w.height > imgsz.height) break;
    all.push_back(static_cast<float>(factor));
  }
  for (const float s : all) {
    const cv::Size w(cvRound(win.width * s), cvRound(win.height * s));
    if (w.width > maxSize.width || w.height > maxSize.height) break;
    if (w.width < minSize.width || w.height < minSize.height) continue;
    scales.push_back(s);
  }
  if (scales.empty()) return found;

  // The library splits each level's rows into as many stripes as the first
  // level has 32-column blocks; the rows it scans end at the last stripe.
  const cv::Size sz0(cvRound(imgsz.width / scales[0]), cvRound(imgsz.height / scales[0]));
  const int szw0 = std::max(sz0.width + 1 - win.width, 0);
  const int nstripes = cvCeil(szw0 / 32.);
  thread_local Level level;
  for (const float s : scales) scanLevel(model, image, s, nstripes, level, &found);
  if (image.total() > static_cast<size_t>(kMostPixelsKept)) level = Level();
  return found;
}

std::vector<cv::Rect> cascadeSearch(const CascadeModel& model, const cv::Mat& image,
                                    double scaleFactor, int minNeighbors, const cv::Size& minSize,
                                    const cv::Size& maxSize) {
  std::vector<cv::Rect> found = cascadeCandidates(model, image, scaleFactor, minSize, maxSize);
  cv::groupRectangles(found, minNeighbors, 0.2);
  // The library clips what it returns to the image.
  const cv::Rect whole(0, 0, image.cols, image.rows);
  std::vector<cv::Rect> clipped;
  for (const cv::Rect& r : found) {
    const cv::Rect c = r & whole;
    if (!c.empty()) clipped.push_back(c);
  }
  return clipped;
}

}  // namespace vistrel

#include "evaluation/ground_truth.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "evaluation/gaze_map.h"
#include "evaluation/saliency_metrics.h"

namespace vistrel {

namespace {

// What sample i of the list adds to the gaze map's centres: the frames of its
// window and, when it is drawn as a large disc inside the frame, its centre.
struct SampleDiscCentre {
  SampleWindow window;
  bool counted;
  cv::Point centre;
};

SampleDiscCentre sampleDiscCentre(const std::vector<POI>& ellipseList, size_t i, float fps,
                                  cv::Size frame) {
  const POI& e = ellipseList[i];
  const double previous = i == 0 ? 0 : ellipseList[i - 1].ms;
  const Disc d = sampleDisc(e, frame.width, frame.height);
  const bool lostTrack = e.x == 0 || e.x == -1;
  const bool inside = cv::Rect(cv::Point(0, 0), frame).contains(d.centre);
  return {sampleWindow(previous, e.ms, fps), !lostTrack && inside, d.centre};
}

// The pixel of a sample under the metrics' definition; false when it lies
// outside the frame (or a coordinate is not a number).
bool fixationPixel(const POI& e, cv::Size frame, double lift, cv::Point* p) {
  const double col = std::floor(e.x * frame.width / 1000000);
  const double row = std::floor((e.y - lift * 1000000) * frame.height / 1000000);
  if (!(col >= 0 && col < frame.width && row >= 0 && row < frame.height)) return false;
  *p = cv::Point(static_cast<int>(col), static_cast<int>(row));
  return true;
}

// The Gaussian taps for offsets -r..r, normalised to sum 1.
std::vector<double> gaussianTaps(double sigma, int r) {
  std::vector<double> taps(2 * r + 1);
  double sum = 0;
  for (int j = -r; j <= r; ++j) {
    const double d = j;
    sum += taps[j + r] = std::exp(-d * d / (2 * sigma * sigma));
  }
  for (double& t : taps) t /= sum;
  return taps;
}

// The positions t in 0 .. len + 2r - 1 of the padded line (t - r reflected
// into 0 .. len - 1) that fall on a marked entry, in increasing order.
std::vector<int> paddedHits(const std::vector<bool>& marked, int r) {
  const int len = static_cast<int>(marked.size());
  std::vector<int> hits;
  for (int t = 0; t < len + 2 * r; ++t)
    if (marked[cv::borderInterpolate(t - r, len, cv::BORDER_REFLECT_101)]) hits.push_back(t);
  return hits;
}

}  // namespace

int frameOfSample(double ms, float fps) {
  const double rate = fps;
  if (!(ms >= 0) || !(rate > 0)) return -1;
  const double guess = std::floor(ms * rate / 1000);
  if (!(guess <= kMaxGazeFrame)) return -1;
  // The guess may be one off where ms * rate / 1000 rounds across a whole
  // number; the intervals themselves decide. Their starts never decrease with
  // k (k * 1000 is exact and the division is rounded once), so the frame is
  // the last k whose start is not after ms.
  const auto start = [rate](int64_t k) { return static_cast<double>(k) * 1000 / rate; };
  int64_t k = static_cast<int64_t>(guess);
  while (k > 0 && start(k) > ms) --k;
  while (start(k + 1) <= ms) ++k;
  return k <= kMaxGazeFrame ? static_cast<int>(k) : -1;
}

std::vector<GazeFixation> gazeFixations(const std::vector<POI>& ellipseList, float fps,
                                        cv::Size frame, double lift) {
  std::vector<GazeFixation> fixations;
  for (const POI& e : ellipseList) {
    if (e.x == 0 || e.x == -1) continue;  // lost track
    const int k = frameOfSample(e.ms, fps);
    cv::Point p;
    if (k < 0 || !fixationPixel(e, frame, lift, &p)) continue;
    fixations.push_back({k, p, e.color / 10});
  }
  return fixations;
}

std::vector<cv::Point> fixationPoints(const std::vector<POI>& ellipseList, int k, float fps,
                                      cv::Size frame, double lift) {
  std::vector<cv::Point> points;
  for (const GazeFixation& f : gazeFixations(ellipseList, fps, frame, lift))
    if (f.frame == k) points.push_back(f.point);
  return points;
}

std::vector<cv::Point> gazeMapCentres(const std::vector<POI>& ellipseList, int k, float fps,
                                      cv::Size frame) {
  std::vector<cv::Point> points;
  for (size_t i = 0; i + 1 < ellipseList.size(); ++i) {
    const SampleDiscCentre s = sampleDiscCentre(ellipseList, i, fps, frame);
    if (s.counted && s.window.first <= k && k <= s.window.last) points.push_back(s.centre);
  }
  return points;
}

cv::Mat fixationMap(const std::vector<cv::Point>& points, cv::Size frame) {
  cv::Mat map = cv::Mat::zeros(frame, CV_8UC1);
  for (const cv::Point& p : points) map.at<uchar>(p) = 1;
  return map;
}

cv::Mat densityMap(const cv::Mat& fixationMap, double sigma) {
  CV_Assert(fixationMap.type() == CV_8UC1 && sigma > 0);
  const int rows = fixationMap.rows, cols = fixationMap.cols;
  const int r = static_cast<int>(std::ceil(3 * sigma));
  const std::vector<double> taps = gaussianTaps(sigma, r);

  // The separable blur of a 0/1 map, rows first, then columns, each sum taken
  // over the taps from offset -r up. Terms where the map (or the row pass) is
  // 0 add exactly nothing, so only the rows of fixations are blurred along
  // the row and only the rows within reach of them down the columns: the
  // result is bit for bit that of the full blur.
  std::vector<bool> rowMarked(rows, false);
  std::vector<int> slotOfRow(rows, -1);
  int marked = 0;
  for (int y = 0; y < rows; ++y)
    if (cv::countNonZero(fixationMap.row(y)) > 0) rowMarked[y] = true, slotOfRow[y] = marked++;
  cv::Mat rowPass = cv::Mat::zeros(marked, cols, CV_64F);
  std::vector<cv::Range> span(marked);  // the columns where a row of the row pass is not 0
  for (int y = 0; y < rows; ++y) {
    if (!rowMarked[y]) continue;
    std::vector<bool> fixated(cols);
    for (int x = 0; x < cols; ++x) fixated[x] = fixationMap.at<uchar>(y, x) != 0;
    const std::vector<int> hits = paddedHits(fixated, r);
    double* out = rowPass.ptr<double>(slotOfRow[y]);
    size_t first = 0;
    for (int x = 0; x < cols; ++x) {
      // The taps of output x cover the padded positions x .. x + 2r.
      while (first < hits.size() && hits[first] < x) ++first;
      for (size_t h = first; h < hits.size() && hits[h] <= x + 2 * r; ++h)
        out[x] += taps[hits[h] - x];
    }
    int begin = 0, end = cols;
    while (out[begin] == 0) ++begin;
    while (out[end - 1] == 0) --end;
    span[slotOfRow[y]] = cv::Range(begin, end);
  }
  // Output row y of the column pass into line; returns the columns it may
  // have made non-zero (empty when no fixation row is within reach).
  const std::vector<int> rowHits = paddedHits(rowMarked, r);
  std::vector<double> line(cols);
  const auto columnPass = [&](int y) {
    cv::Range touched(0, 0);
    std::fill(line.begin(), line.end(), 0.0);
    for (auto h = std::lower_bound(rowHits.begin(), rowHits.end(), y);
         h != rowHits.end() && *h <= y + 2 * r; ++h) {
      const double tap = taps[*h - y];
      const int slot = slotOfRow[cv::borderInterpolate(*h - r, rows, cv::BORDER_REFLECT_101)];
      const double* in = rowPass.ptr<double>(slot);
      for (int x = span[slot].start; x < span[slot].end; ++x) line[x] += tap * in[x];
      touched = touched.empty() ? span[slot]
                                : cv::Range(std::min(touched.start, span[slot].start),
                                            std::max(touched.end, span[slot].end));
    }
    return touched;
  };

  // The column pass runs twice, for the peak and then for the scaled values,
  // rather than keeping a frame of doubles.
  double peak = 0;
  for (int y = 0; y < rows; ++y) {
    const cv::Range touched = columnPass(y);
    if (touched.empty()) continue;
    double rowPeak;
    cv::minMaxIdx(cv::Mat(1, touched.size(), CV_64F, line.data() + touched.start), nullptr,
                  &rowPeak);
    peak = std::max(peak, rowPeak);
  }
  cv::Mat result = cv::Mat::zeros(rows, cols, CV_8UC1);
  if (peak == 0) return result;
  const double scale = 255 / peak;
  for (int y = 0; y < rows; ++y) {
    const cv::Range touched = columnPass(y);
    uchar* out = result.ptr<uchar>(y);
    // Values are not negative: truncating v + 0.5 rounds half up.
    for (int x = touched.start; x < touched.end; ++x)
      out[x] = static_cast<uchar>(static_cast<int>(line[x] * scale + 0.5));
  }
  return result;
}

double defaultGtSigma(int cols) { return 0.02 * cols; }

VideoFixations::VideoFixations(const std::vector<POI>& ellipseList, int frameCount, float fps,
                               cv::Size frame, double lift)
    : frameCount_(std::max(frameCount, 0)), frame_(frame) {
  std::vector<GazeFixation> fixations = gazeFixations(ellipseList, fps, frame, lift);
  // By frame, and within a frame in list order.
  std::stable_sort(fixations.begin(), fixations.end(),
                   [](const GazeFixation& a, const GazeFixation& b) { return a.frame < b.frame; });
  for (const GazeFixation& f : fixations) {
    if (f.frame >= frameCount_) break;
    if (framesWithFixations_.empty() || framesWithFixations_.back() != f.frame) {
      framesWithFixations_.push_back(f.frame);
      points_.emplace_back();
      viewers_.emplace_back();
    }
    points_.back().push_back(f.point);
    viewers_.back().push_back(f.viewer);
  }
}

VideoFixations::VideoFixations(const std::vector<std::vector<cv::Point>>& pointsPerFrame,
                               cv::Size frame, const std::vector<std::vector<int>>& viewersPerFrame)
    : frameCount_(static_cast<int>(pointsPerFrame.size())), frame_(frame) {
  for (int k = 0; k < frameCount_; ++k) {
    if (pointsPerFrame[k].empty()) continue;
    framesWithFixations_.push_back(k);
    points_.push_back(pointsPerFrame[k]);
    if (viewersPerFrame.empty())
      viewers_.emplace_back(pointsPerFrame[k].size(), -1);
    else
      viewers_.push_back(viewersPerFrame[k]);
  }
}

VideoFixations::VideoFixations(int frameCount, cv::Size frame, const std::vector<int>& frames,
                               const std::vector<std::vector<cv::Point>>& pointsOfFrames)
    : frameCount_(std::max(frameCount, 0)), frame_(frame) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (pointsOfFrames[i].empty()) continue;
    framesWithFixations_.push_back(frames[i]);
    points_.push_back(pointsOfFrames[i]);
    viewers_.emplace_back(pointsOfFrames[i].size(), -1);
  }
}

int VideoFixations::slotOf(int k) const {
  const auto at = std::lower_bound(framesWithFixations_.begin(), framesWithFixations_.end(), k);
  if (at == framesWithFixations_.end() || *at != k) return -1;
  return static_cast<int>(at - framesWithFixations_.begin());
}

const std::vector<cv::Point>& VideoFixations::points(int k) const {
  static const std::vector<cv::Point> kNone;
  const int slot = slotOf(k);
  return slot < 0 ? kNone : points_[slot];
}

const std::vector<int>& VideoFixations::viewers(int k) const {
  static const std::vector<int> kNone;
  const int slot = slotOf(k);
  return slot < 0 ? kNone : viewers_[slot];
}

cv::Mat VideoFixations::fixationMap(int k) const { return vistrel::fixationMap(points(k), frame_); }

cv::Mat VideoFixations::otherFixationUnion(int k, uint64_t seed) const {
  cv::Mat all = cv::Mat::zeros(frame_, CV_8UC1);
  for (int other : chooseOtherFrames(framesWithFixations_, k, seed))
    for (const cv::Point& p : points(other)) all.at<uchar>(p) = 1;
  return all;
}

}  // namespace vistrel

#pragma once

// The report of a comparison of models (or of one model's dataset run): one
// HTML file that opens offline (inline CSS, inline SVG drawn here, one small
// inline script; nothing fetched from the network), each video's strip a PNG
// file in a folder beside it (stripFile), loaded only when its video is
// opened, and the tables table.md and table.tex.
//
// Everything here works on a plain data struct that the caller fills from the
// scores and statistics; it computes no statistic of its own, reads and writes
// no file, and includes nothing of the tool (only the standard library and
// OpenCV for the thumbnails), so that it can be linked by vistrel-eval alone.

#include <array>
#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

// A value with its interval (NaN = none).
struct ReportEstimate {
  double value = std::numeric_limits<double>::quiet_NaN();
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

// A column of the tables: the metric's name as the CSV writes it ("auc_judd"),
// the label shown ("AUC-Judd") and its direction.
struct ReportMetric {
  std::string name;
  std::string label;
  bool lowerIsBetter = false;  // KLD
};

// One row of tests.csv.
struct ReportTest {
  std::string model, reference, metric;  // metric: its CSV name
  int64_t videos = 0;
  double meanDifference = std::numeric_limits<double>::quiet_NaN();
  double low = std::numeric_limits<double>::quiet_NaN();  // bootstrap interval
  double high = std::numeric_limits<double>::quiet_NaN();
  double wilcoxonP = std::numeric_limits<double>::quiet_NaN();
  double holmP = std::numeric_limits<double>::quiet_NaN();
};

// A ROC curve: points (false-positive rate, true-positive rate) from (0, 0) to
// (1, 1) in order, and its area.
struct ReportRoc {
  std::vector<cv::Point2d> points;
  double area = std::numeric_limits<double>::quiet_NaN();
};

// A video's strip: a few of its frames, each model's map over each.
struct ReportStrip {
  std::vector<int> frames;                       // the frames shown (their index, from 0)
  std::vector<std::vector<cv::Mat>> thumbnails;  // [model][i]: 8-bit BGR (reportThumbnail)
  // Whether the thumbnails were blended over the video's own frames (the
  // caption says so), or over mid-grey for want of the video.
  bool videoFrames = false;
  // With no thumbnails (the image written already, one row a model): the
  // size of the image's cells (stripCell of its thumbnails), 0 x 0 for none.
  cv::Size cell{0, 0};
};

// Everything the report shows. Models are the rows, in the order given, the
// last `baselines` of them baselines (named as the tables name them): those
// stand in a block of their own below the models and never take the bold.
// The colour of model i is the i-th of a fixed list of ten. Sizes: M models,
// K metrics, V videos.
struct ReportData {
  std::string title;               // e.g. "Comparison of 3 models on 12 videos"
  std::vector<std::string> notes;  // lines under the title, as given
  std::vector<ReportMetric> metrics;
  std::vector<std::string> models;
  size_t baselines = 0;  // REQUIRES: baselines <= models.size()
  std::vector<std::string> videos;
  // [M][K]: the mean over videos with its 95 % interval.
  std::vector<std::vector<ReportEstimate>> summary;
  // [M][K][V]: each video's mean over its frames, with an interval; empty:
  // no per-video chart.
  std::vector<std::vector<std::vector<ReportEstimate>>> perVideo;
  // [M][V][K][frame]: the scores of every frame, NaN for none; empty: no
  // per-frame curves.
  std::vector<std::vector<std::vector<std::vector<double>>>> perFrame;
  // [V]: the frame number of each video's perFrame index 0; empty: 0.
  std::vector<int> firstFrame;
  // [V][frame]: the frame number of each perFrame index, increasing (a gap
  // between two numbers breaks the curves there); empty: firstFrame + index.
  std::vector<std::vector<int>> frameNumbers;
  int frameMetric = 3;  // the metric the per-frame curves show first (NSS)
  // The rows of tests.csv; empty: no tests section (a single model).
  std::vector<ReportTest> tests;
  // Whether Holm's adjustment ran over each metric's tests apart (or over
  // every test at once); the tests' caption says which.
  bool holmPerMetric = true;
  // [M] or empty: no ROC chart. A model with no points is left out of it.
  std::vector<ReportRoc> roc;
  // What the ROC curves cover, a sentence under the chart ("Each curve is
  // pooled over all 5 videos."); empty: none.
  std::string rocCoverage;
  // [V] or empty: no strips.
  std::vector<ReportStrip> strips;
};

// The HTML text of the report: the table with intervals (best value of each
// metric among the models in bold, directions in the header, the baselines in
// a block of their own below), the tests, a chart of each
// metric's per-video means with their intervals (two paths a model however
// many videos, the videos named by the page's script under the pointer from
// the means as JSON data, a click opening the video's strip), each video's
// per-frame curves of the metric picked in a list (frameMetric first), the ROC curves
// with axes, diagonal and the areas in the legend, and the strips. Every text
// that comes from the user (title, notes, names) is escaped for HTML. The page
// marks <body data-ready="1"> once its script has run.
// Figures carry these ids: summary-table, tests-table, video-means-<metric>,
// frame-curves-<video index>-<metric>, roc, strip-<video index> (and each
// video's per-frame curves' section curves-<video index>). Each strip
// is a closed <details> (the video's name) holding an image of
// stripFile(v) (data-src, set as src by the script when first opened),
// relative to the page, and so are each video's per-frame
// curves (frameCurvesFile): the caller writes those files (stripPng,
// frameCurvesSvg) beside report.html.
// REQUIRES: sizes as documented above; 0 <= frameMetric < K.
std::string formatReportHtml(const ReportData& data);

// The folder of the strips beside report.html ("report/strips"), and the
// file of video v's strip in it, relative to the page: "report/strips/<v>.png"
// (the video's index, never its name, so that any name is safe).
extern const char* const kStripFolder;
std::string stripFile(size_t v);

// The folder of the per-frame curves beside report.html ("report/curves"),
// the file of video v's curves of metric k in it, relative to the page
// ("report/curves/<v>-<k>.svg", indices only), and that file's text: a whole SVG
// document. The page shows these files, one <details> a video.
// REQUIRES: data.perFrame not empty; v < V; k < K.
extern const char* const kCurvesFolder;
std::string frameCurvesFile(size_t v, size_t k);
std::string frameCurvesSvg(const ReportData& data, size_t v, size_t k);

// Video v's strip as one PNG image: a row per model (in the order of
// data.models), a column per frame of the strip, 2 white pixels between
// cells; a missing thumbnail leaves its cell white. Empty when the strip has
// no thumbnail.
// REQUIRES: v < data.strips.size().
std::string stripPng(const ReportData& data, size_t v);

// The same image of a strip's thumbnails ([row][i], at most `frames` a row)
// alone, so that a strip can be written as soon as its video is scored, and
// the size of its cells: the largest thumbnail (0 x 0 when there is none).
std::string stripPng(const std::vector<std::vector<cv::Mat>>& thumbnails, size_t frames);
cv::Size stripCell(const std::vector<std::vector<cv::Mat>>& thumbnails);

// The table of models x metrics as Markdown: "mean ± h" with h half the
// width of the interval (the t interval is symmetric), three decimals; a mean
// without interval alone. The best mean of each metric among the models (not
// the baselines) in bold (the largest, or the smallest where lowerIsBetter),
// the direction in the header ("NSS ↑", "KLD ↓"), "–" where there is no
// value. The baselines follow the models under a row "*Baselines*"; below the
// table, one line (tableCaption) says what ± is. Names are escaped for
// Markdown (a backslash before each of \ ` * _ [ ] < > & # | ~).
// Printed at the end of a comparison as it is.
std::string formatTableMarkdown(const ReportData& data);

// The same table as a LaTeX tabular (booktabs rules, $\pm$, \mathbf for the
// best model, $\uparrow$ / $\downarrow$), the baselines below a \midrule of
// their own, tableCaption as a last row under the \bottomrule (a
// \multicolumn over the whole width, so that the file stays one tabular to
// \input), with the user's names escaped for LaTeX (& % $ # _ { } as \&
// ..., \ ~ ^ < > | as \textbackslash{} \textasciitilde{} \textasciicircum{}
// \textless{} \textgreater{} \textbar{}).
std::string formatTableLatex(const ReportData& data);

// The thumbnails of a strip image as stripPng draws it for `rows` rows and
// `frames` frames: [row][i], each a whole cell (a thumbnail smaller than the
// cell comes with the cell's white border), so that stripPng of them gives the
// image back. Empty rows when the image cannot hold such cells.
std::vector<std::vector<cv::Mat>> stripThumbnails(const cv::Mat& strip, size_t rows, size_t frames);

// The line that says what the tables show: "Mean over the N videos ± half the
// width of its 95 % t interval (t(0.975, N − 1) · sd / √N); bold: the best
// model of each metric; baselines below, not ranked." (the last clause only
// with baselines), N being videos.size(); with fewer than two videos "Mean
// over the N video(s) (no interval: it needs two videos); ...".
std::string tableCaption(const ReportData& data);

// Text escaped for HTML: & < > " ' as entities.
std::string escapeHtml(const std::string& text);

// Standard base64 (RFC 4648, with = padding).
std::string base64Encode(const std::vector<uchar>& bytes);

// An image as a "data:image/png;base64,..." URI (cv::imencode's PNG).
// REQUIRES: image is 8-bit with 1, 3 or 4 channels.
std::string pngDataUri(const cv::Mat& image);

// A thumbnail of a model's map over a frame, `width` pixels wide (the height
// keeps the map's proportions): the map on its 256 levels (rocLevels) as a
// JET heat map blended half and half with the frame (or with mid-grey when
// frame is empty; a frame of another size is first resized to the map's with
// INTER_AREA), resized with INTER_AREA, and each fixation marked as a white
// ring with a black rim.
// REQUIRES: map as rocLevels takes it; frame empty, or 8-bit with 1 or 3
// channels; fixations inside the map; width > 0.
cv::Mat reportThumbnail(const cv::Mat& frame, const cv::Mat& map,
                        const std::vector<cv::Point>& fixations, int width = 200);

// The frames of a video a strip shows: `count` frames chosen evenly among
// candidates (e.g. the frames with fixations), the i-th at position
// floor((i + 0.5) * n / count) of the n candidates; all of them when n <= count.
std::vector<int> evenlyChosenFrames(const std::vector<int>& candidates, int count = 4);

// A saliency map on the 256 levels of the ROC curves and the thumbnails,
// CV_8UC1: an 8-bit map as it is (its levels are its values, so 8-bit maps
// pool over frames on one scale); a map of any other depth on its own range,
// level = floor(255 (s - min) / (max - min) + 0.5) with min and max the map's
// own extremes (computed in double), and all 0 when the map is flat. A
// 16-bit map that is an 8-bit one times 257, or a float map that is one over
// 255 with 0 and 1 among its values, gives that 8-bit map back.
// REQUIRES: S CV_8UC1, CV_16UC1, CV_32FC1 or CV_64FC1, finite values.
cv::Mat rocLevels(const cv::Mat& S);

// Counts, per level of the saliency map (rocLevels), the fixation pixels and
// the other pixels of a frame, for a ROC curve over many frames.
// REQUIRES: S as rocLevels takes it; fixMap CV_8UC1 of S's size (non-zero at
// fixations).
void addRocCounts(const cv::Mat& S, const cv::Mat& fixMap, std::array<uint64_t, 256>* fixated,
                  std::array<uint64_t, 256>* other);

// The ROC curve of such counts: thresholds (levels) from 255 down to 0, at threshold t
// the true-positive rate (fixated pixels >= t over all fixated ones) and the
// false-positive rate (other pixels >= t over all others), after (0, 0); the
// area by trapezoids. No points and a NaN area when either count is zero.
ReportRoc rocFromCounts(const std::array<uint64_t, 256>& fixated,
                        const std::array<uint64_t, 256>& other);

}  // namespace vistrel

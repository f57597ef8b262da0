#include "presentation/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>

#include "evaluation/metric.h"
#include "presentation/report_fixture.h"

namespace vistrel {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<uchar> base64Decode(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uchar> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(digits.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<uchar>(bits >> count & 255));
    }
  }
  return out;
}

TEST(Base64, StandardVectorsAndPngRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"},
                                                                    {"\xff\xfe", "//4="}};
  for (const auto& [plain, encoded] : vectors)
    EXPECT_EQ(base64Encode(std::vector<uchar>(plain.begin(), plain.end())), encoded) << plain;

  cv::Mat image(17, 23, CV_8UC3);
  cv::randu(image, 0, 256);
  const std::string uri = pngDataUri(image);
  const std::string head = "data:image/png;base64,";
  ASSERT_EQ(uri.compare(0, head.size(), head), 0);
  const cv::Mat back = cv::imdecode(base64Decode(uri.substr(head.size())), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.size(), image.size());
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0);
}

TEST(RocFromCounts, SameAreaAsThePooledGlobalAuc) {
  cv::RNG rng(5);
  for (int trial = 0; trial < 5; ++trial) {
    std::array<uint64_t, 256> fixated{}, other{};
    for (int v = 0; v < 256; ++v) {
      fixated[v] = rng.uniform(0, 3) == 0 ? rng.uniform(0, 50) * (v / 32 + 1) : 0;
      other[v] = rng.uniform(0, 2000);
    }
    fixated[200] += 1;
    const ReportRoc roc = rocFromCounts(fixated, other);
    ASSERT_EQ(roc.points.size(), 257u);
    EXPECT_EQ(roc.points.front(), cv::Point2d(0, 0));
    EXPECT_EQ(roc.points.back(), cv::Point2d(1, 1));
    for (size_t i = 1; i < roc.points.size(); ++i) {
      EXPECT_GE(roc.points[i].x, roc.points[i - 1].x);
      EXPECT_GE(roc.points[i].y, roc.points[i - 1].y);
    }
    EXPECT_NEAR(roc.area, Metric(fixated, other).globalAUC(), 1e-12);
  }
  std::array<uint64_t, 256> none{}, some{};
  some[3] = 4;
  EXPECT_TRUE(rocFromCounts(none, some).points.empty());
  EXPECT_TRUE(std::isnan(rocFromCounts(some, none).area));
}

TEST(AddRocCounts, FixatedAndOtherPixelsBySaliency) {
  cv::Mat S = (cv::Mat_<uchar>(2, 3) << 10, 20, 30, 10, 255, 0);
  cv::Mat fix = (cv::Mat_<uchar>(2, 3) << 0, 1, 0, 0, 255, 0);
  std::array<uint64_t, 256> fixated{}, other{};
  addRocCounts(S, fix, &fixated, &other);
  addRocCounts(S, fix, &fixated, &other);
  EXPECT_EQ(fixated[20], 2u);
  EXPECT_EQ(fixated[255], 2u);
  EXPECT_EQ(other[10], 4u);
  EXPECT_EQ(other[30], 2u);
  EXPECT_EQ(other[0], 2u);
}

TEST(EvenlyChosenFrames, MiddlesOfEqualParts) {
  struct Case {
    std::vector<int> candidates;
    int count;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, 4, {1, 3, 5, 7}},
      {{0, 2, 5}, 4, {0, 2, 5}},
      {{}, 4, {}},
      {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 3, {11, 15, 19}},
      {{3, 4, 5, 6, 7}, 1, {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(evenlyChosenFrames(c.candidates, c.count), c.want);
}

TEST(ReportThumbnail, ProportionalSizeAndFixationsMarked) {
  cv::Mat map = cv::Mat::zeros(60, 120, CV_8UC1);
  const cv::Mat thumb = reportThumbnail(cv::Mat(), map, {{60, 30}}, 80);
  ASSERT_EQ(thumb.type(), CV_8UC3);
  EXPECT_EQ(thumb.size(), cv::Size(80, 40));
  // The ring around the fixation (scaled to (40, 20)) is white at its radius;
  // far from it, the empty map over grey.
  EXPECT_GT(thumb.at<cv::Vec3b>(20, 43)[1], 200);
  const cv::Vec3b far = thumb.at<cv::Vec3b>(5, 5);
  cv::Mat heat;
  cv::applyColorMap(cv::Mat::zeros(1, 1, CV_8UC1), heat, cv::COLORMAP_JET);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(far[c], (128 + heat.at<cv::Vec3b>(0, 0)[c]) / 2.0, 1);
}

// Two models, two metrics (one lower-is-better), names that need escaping.
ReportData smallData() {
  ReportData d;
  d.title = "A <b>test</b> & more";
  d.metrics = {{"nss", "NSS", false}, {"kld", "KLD", true}};
  d.models = {"<script>alert('x')</script>", "a|b_c&d%"};
  d.videos = {"v\"1"};
  d.summary = {{{1.5, 1.4, 1.6}, {0.9, 0.7, 1.1}}, {{0.5, kNaN, kNaN}, {0.4, 0.2, 0.6}}};
  d.frameMetric = 0;
  return d;
}

TEST(FormatTables, BestMarkedDirectionsAndEscapes) {
  const ReportData d = smallData();
  const std::string md = formatTableMarkdown(d);
  EXPECT_EQ(md,
            "| Model | NSS ↑ | KLD ↓ |\n"
            "|---|---:|---:|\n"
            "| \\<script\\>alert('x')\\</script\\> | **1.500 ± 0.100** | 0.900 ± 0.200 |\n"
            "| a\\|b\\_c\\&d% | 0.500 | **0.400 ± 0.200** |\n"
            "\n"
            "Mean over the 1 video (no interval: it needs two videos); bold: the best model of "
            "each metric.\n");
  const std::string tex = formatTableLatex(d);
  EXPECT_NE(tex.find("NSS $\\uparrow$ & KLD $\\downarrow$"), std::string::npos) << tex;
  EXPECT_NE(tex.find("a\\textbar{}b\\_c\\&d\\% & $0.500$ & $\\mathbf{0.400 \\pm 0.200}$ \\\\"),
            std::string::npos)
      << tex;
  EXPECT_NE(tex.find("$\\mathbf{1.500 \\pm 0.100}$"), std::string::npos) << tex;
}

TEST(FormatTables, BaselinesInABlockOfTheirOwnNeverBold) {
  ReportData d;
  d.metrics = {{"nss", "NSS", false}, {"kld", "KLD", true}};
  d.models = {"m <1>", "m2", "centre", "humans"};
  d.baselines = 2;
  d.videos = {"a", "b", "c", "d"};
  d.summary = {{{1.0, 0.9, 1.1}, {2.0, 1.5, 2.5}},
               {{1.2, 1.0, 1.4}, {3.0, 2.0, 4.0}},
               {{0.5, 0.4, 0.6}, {1.0, 0.5, 1.5}},   // centre: best KLD of all rows
               {{2.5, 2.0, 3.0}, {4.0, 3.0, 5.0}}};  // humans: best NSS of all rows
  EXPECT_EQ(formatTableMarkdown(d),
            "| Model | NSS ↑ | KLD ↓ |\n"
            "|---|---:|---:|\n"
            "| m \\<1\\> | 1.000 ± 0.100 | **2.000 ± 0.500** |\n"
            "| m2 | **1.200 ± 0.200** | 3.000 ± 1.000 |\n"
            "| *Baselines* | | |\n"
            "| centre | 0.500 ± 0.100 | 1.000 ± 0.500 |\n"
            "| humans | 2.500 ± 0.500 | 4.000 ± 1.000 |\n"
            "\n"
            "Mean over the 4 videos ± half the width of its 95 % t interval (t(0.975, 3) · sd / "
            "√4); bold: the best model of each metric; baselines below, not ranked.\n");
  EXPECT_EQ(
      formatTableLatex(d),
      "\\begin{tabular}{lrr}\n\\toprule\nModel & NSS $\\uparrow$ & KLD $\\downarrow$ \\\\\n"
      "\\midrule\n"
      "m \\textless{}1\\textgreater{} & $1.000 \\pm 0.100$ & $\\mathbf{2.000 \\pm 0.500}$ \\\\\n"
      "m2 & $\\mathbf{1.200 \\pm 0.200}$ & $3.000 \\pm 1.000$ \\\\\n"
      "\\midrule\n"
      "centre & $0.500 \\pm 0.100$ & $1.000 \\pm 0.500$ \\\\\n"
      "humans & $2.500 \\pm 0.500$ & $4.000 \\pm 1.000$ \\\\\n"
      "\\bottomrule\n"
      "\\multicolumn{3}{l}{\\footnotesize Mean over the 4 videos $\\pm$ half the width of its 95 "
      "\\% t interval (t(0.975, 3) $\\cdot$ sd / $\\surd$4); bold: the best model of each "
      "metric; baselines below, not ranked.}\n"
      "\\end{tabular}\n");
  const std::string html = formatReportHtml(d);
  EXPECT_NE(html.find("<tbody class=\"baselines\"><tr><th colspan=\"3\">Baselines</th></tr>"),
            std::string::npos);
  EXPECT_EQ(html.find("<b>2.500"), std::string::npos);
  EXPECT_NE(html.find("<b>1.200 ± 0.200</b>"), std::string::npos);
}

TEST(RocLevels, EightBitAsItIsOtherDepthsOnTheirOwnRange) {
  const cv::Mat eight = (cv::Mat_<uchar>(2, 3) << 0, 17, 100, 200, 254, 255);
  cv::Mat sixteen, real, doubled;
  eight.convertTo(sixteen, CV_16U, 257);
  eight.convertTo(real, CV_32F, 1 / 255.0);
  eight.convertTo(doubled, CV_64F, 3.5, -40);
  for (const cv::Mat& m : {eight, sixteen, real, doubled}) {
    const cv::Mat levels = rocLevels(m);
    ASSERT_EQ(levels.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(levels != eight), 0) << m.depth();
  }
  // An 8-bit map keeps its own values, whatever its range; others are
  // stretched to 0..255 with rounding half up; a flat map is all 0.
  const cv::Mat narrow = (cv::Mat_<uchar>(1, 3) << 10, 20, 30);
  EXPECT_EQ(cv::countNonZero(rocLevels(narrow) != narrow), 0);
  const cv::Mat wide = (cv::Mat_<float>(1, 4) << -1.f, 0.f, 1.f, 3.f);
  const cv::Mat want = (cv::Mat_<uchar>(1, 4) << 0, 64, 128, 255);  // 63.75 -> 64, 127.5 -> 128
  EXPECT_EQ(cv::countNonZero(rocLevels(wide) != want), 0);
  EXPECT_EQ(cv::countNonZero(rocLevels(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.3)))), 0);

  // The counts of a float map are those of its levels.
  const cv::Mat fix = (cv::Mat_<uchar>(1, 4) << 0, 1, 0, 1);
  std::array<uint64_t, 256> fixated{}, other{};
  addRocCounts(wide, fix, &fixated, &other);
  EXPECT_EQ(fixated[64], 1u);
  EXPECT_EQ(fixated[255], 1u);
  EXPECT_EQ(other[0], 1u);
  EXPECT_EQ(other[128], 1u);
  // Thumbnails take any depth, and a frame of another size.
  const cv::Mat t = reportThumbnail(cv::Mat(60, 90, CV_8UC3, cv::Scalar(0, 255, 0)), real, {}, 30);
  EXPECT_EQ(t.size(), cv::Size(30, 20));
  EXPECT_EQ(t.type(), CV_8UC3);
}

TEST(FormatReportHtml, UserTextEscapedAndOnlyTheSectionsGiven) {
  ReportData d = smallData();
  std::string html = formatReportHtml(d);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("<h1>A &lt;b&gt;test&lt;/b&gt; &amp; more</h1>"), std::string::npos);
  EXPECT_NE(html.find("id=\"summary-table\""), std::string::npos);
  for (const char* absent : {"id=\"tests-table\"", "id=\"roc\"", "id=\"video-means-",
                             "id=\"frame-curves-", "id=\"strip-"})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  // One script, ours; nothing fetched from anywhere.
  EXPECT_EQ(occurrences(html, "<script"), 1);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("href="), std::string::npos);

  d.perVideo = {{{{1.5, 1.2, 1.8}}, {{0.9, kNaN, kNaN}}},
                {{{0.5, 0.1, 0.9}}, {{kNaN, kNaN, kNaN}}}};
  d.perFrame = {{{{1, kNaN, 2, 3}, {0.5, 0.6, 0.7, 0.8}}},
                {{{0, 0, kNaN, 1}, {kNaN, kNaN, kNaN, kNaN}}}};
  d.frameMetric = 1;
  d.tests = {{d.models[1], d.models[0], "nss", 1, -1, -1.2, -0.8, 1, 1},
             {d.models[1], d.models[0], "kld", 1, kNaN, kNaN, kNaN, kNaN, kNaN}};
  d.roc = {rocFromCounts({1, 2, 3}, {3, 2, 1}), ReportRoc()};
  d.strips = {{{0, 3}, {{cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat()}, {}}}};
  html = formatReportHtml(d);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  for (const char* present :
       {"id=\"tests-table\"", "id=\"roc\"", "id=\"video-means-nss\"", "id=\"video-means-kld\"",
        "id=\"frame-curves-0-nss\"", "id=\"frame-curves-0-kld\"", "id=\"strip-0\""})
    EXPECT_NE(html.find(present), std::string::npos) << present;
  // KLD is the metric shown first; its curves for the second model have no
  // point at all, the first model's NSS breaks at the missing frame.
  EXPECT_NE(html.find("<option value=\"1\" selected>KLD</option>"), std::string::npos);
  // The curves are files beside the page, named by indices.
  EXPECT_NE(html.find("data-src=\"report/curves/0-0.svg\""), std::string::npos);
  EXPECT_NE(html.find("data-src=\"report/curves/0-1.svg\""), std::string::npos);
  EXPECT_EQ(frameCurvesFile(0, 1), "report/curves/0-1.svg");
  const std::string nssChart = frameCurvesSvg(d, 0, 0);
  EXPECT_EQ(nssChart.rfind("<?xml", 0), 0u);
  EXPECT_NE(nssChart.find("id=\"frame-curves-0-nss\""), std::string::npos);
  EXPECT_NE(nssChart.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  // Lines through frames 2-3 of the first model and 0-1 of the second; dots
  // for the first model's frame 0 and the second's frame 3.
  EXPECT_EQ(occurrences(nssChart, "<polyline"), 2);
  EXPECT_EQ(occurrences(nssChart, "<circle"), 2);
  // One strip, lazily loaded from its file; no image inside the page.
  EXPECT_EQ(occurrences(html, "<img data-src=\"report/strips/0.png\""), 1);
  EXPECT_EQ(html.find("data:image"), std::string::npos);
  // Its image: two rows (the second model has no thumbnail: white), two
  // columns of 6 x 4 cells, the second frame's missing thumbnail white.
  const std::string png = stripPng(d, 0);
  const cv::Mat strip =
      cv::imdecode(std::vector<uint8_t>(png.begin(), png.end()), cv::IMREAD_COLOR);
  ASSERT_EQ(strip.size(), cv::Size(2 * 8, 2 * 6));
  EXPECT_EQ(strip.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(strip.at<cv::Vec3b>(3, 5), cv::Vec3b(1, 2, 3));
  for (const cv::Point& white : {cv::Point(6, 0), cv::Point(8, 0), cv::Point(0, 6)})
    EXPECT_EQ(strip.at<cv::Vec3b>(white), cv::Vec3b(255, 255, 255)) << white;
  EXPECT_NE(html.find("(AUC "), std::string::npos);
}

// The per-video means of a thousand videos cost the page what those of three
// do: a few elements a model, however many videos; the videos' names and
// means go to the page's script as data, escaped.
TEST(FormatReportHtml, PerVideoMeansDrawnInElementsThatDoNotGrowWithVideos) {
  for (const size_t V : {3, 40, 1000}) {
    ReportData d;
    d.metrics = {{"nss", "NSS", false}, {"kld", "KLD", true}};
    d.models = {"m1", "m2", "centre"};
    d.baselines = 1;
    for (size_t v = 0; v < V; ++v) d.videos.push_back("clip" + std::to_string(v));
    d.videos[1] = "</script><b>";
    d.summary.assign(3, std::vector<ReportEstimate>(2));
    d.perVideo.assign(3, std::vector<std::vector<ReportEstimate>>(2));
    for (size_t m = 0; m < 3; ++m)
      for (size_t k = 0; k < 2; ++k)
        for (size_t v = 0; v < V; ++v) {
          const double x = std::sin(0.1 * static_cast<double>(v + 7 * m + 3 * k));
          // The second model has no mean of the first video.
          d.perVideo[m][k].push_back(m == 1 && v == 0 ? ReportEstimate()
                                                      : ReportEstimate{x, x - 0.2, x + 0.2});
        }
    const std::string html = formatReportHtml(d);
    const size_t at = html.find("<svg id=\"video-means-nss\"");
    ASSERT_NE(at, std::string::npos) << V;
    const std::string chart = html.substr(at, html.find("</svg>", at) - at);
    EXPECT_EQ(occurrences(chart, "<circle"), 0) << V;
    EXPECT_EQ(occurrences(chart, "<title"), 0) << V;
    // Each model's intervals and its dots: two paths; a dot a mean.
    EXPECT_EQ(occurrences(chart, "<path"), 6) << V;
    EXPECT_EQ(occurrences(chart, "h0"), static_cast<int>(3 * V - 1)) << V;
    // The videos' names under the axis only while each has room: at most about 80.
    EXPECT_LE(occurrences(chart, "<text"), 100) << V;
    const size_t width = chart.find(" width=\"");
    ASSERT_NE(width, std::string::npos);
    EXPECT_LE(std::stod(chart.substr(width + 8)), 1200) << V;
    // The data of the script: names escaped, a value (or null) a video.
    const size_t data = html.find("<script type=\"application/json\" id=\"video-means-data\">");
    ASSERT_NE(data, std::string::npos) << V;
    const std::string json = html.substr(data, html.find("</script>", data) - data);
    EXPECT_NE(json.find("\"clip0\",\"\\u003c/script\\u003e\\u003cb\\u003e\",\"clip2\""),
              std::string::npos)
        << V;
    EXPECT_NE(json.find("\"rows\":[\"m1\",\"m2\",\"centre\"]"), std::string::npos) << V;
    // Every mean with its decimals, null for the second model's first video.
    const std::string values = json.substr(json.find("\"means\":"));
    EXPECT_EQ(occurrences(values, "."), static_cast<int>(2 * 3 * V - 2)) << V;
    EXPECT_EQ(occurrences(values, "null"), 2) << V;
  }
}

TEST(FormatReportHtml, DrawnComparisonHoldsEveryFigure) {
  const testing_support::DrawnComparison c = testing_support::drawComparison(8);
  const std::string html = formatReportHtml(c.data);
  EXPECT_EQ(occurrences(html, "class=\"figure\""), 7 + 1);
  // 3 videos x 7 metrics of per-frame curves, 3 strips, all files.
  EXPECT_EQ(occurrences(html, "<img class=\"frame-curves\""), 3 * 7);
  EXPECT_EQ(occurrences(html, "<img data-src=\"report/strips/"), 3);
  for (size_t v = 0; v < 3; ++v) {
    const std::string png = stripPng(c.data, v);
    const cv::Mat strip =
        cv::imdecode(std::vector<uint8_t>(png.begin(), png.end()), cv::IMREAD_COLOR);
    const cv::Mat& cell = c.data.strips[v].thumbnails[0][0];
    ASSERT_EQ(strip.rows, 6 * (cell.rows + 2)) << v;
    EXPECT_EQ(strip.cols, 4 * (cell.cols + 2)) << v;
    // The last row's last cell is that row's last thumbnail.
    const cv::Mat& last = c.data.strips[v].thumbnails[5][3];
    EXPECT_EQ(
        cv::norm(strip(cv::Rect(3 * (cell.cols + 2), 5 * (cell.rows + 2), last.cols, last.rows)),
                 last, cv::NORM_INF),
        0)
        << v;
  }
  // Every model's row, and the reference's name in every test row.
  EXPECT_EQ(occurrences(html, "<tr><th><span class=\"key\""), 6);
  EXPECT_EQ(occurrences(html, "<tr><th class=\"pair\">"), 5);
}

}  // namespace
}  // namespace vistrel

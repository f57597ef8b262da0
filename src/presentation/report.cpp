/*
 * Formats a comparison of models as an HTML page, as the SVG and PNG files that page loads, and as
 * Markdown and LaTeX tables. formatReportHtml joins sections built by the string helpers and
 * leaves out those without data. Style, script and per-video means are embedded, while strips and
 * per-frame curves are referred to by file name and rendered by stripPng and frameCurvesSvg. ROC
 * curves come from addRocCounts, which accumulates over maps, followed by rocFromCounts. Models
 * precede baselines in the rows, NaN stands for a value that does not exist, and element ids,
 * colours and file names go by index.
 */
#include "presentation/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "codecs/library_codecs.h"

namespace vistrel {

namespace {

// Tableau's ten colours: model i takes the i-th (and the list again after ten).
const char* const kColours[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                                "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};

// The index is the row in data.models, so a model keeps its colour across charts, keys and legend.
// Row 12 takes entry 2 again.
const char* colour(size_t model) { return kColours[model % 10]; }

// NaN gives an empty string, so callers that want a dash test for NaN themselves.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Numbers in the drawing: two decimals are well below a pixel.
std::string px(double v) { return fixed(v, 2); }

std::string pValue(double p) {
  if (std::isnan(p)) return "–";
  char text[32];
  // 0.0312 prints as "0.031" and 0.0004 as "4.00e-04", which three decimals would show as 0.000.
  std::snprintf(text, sizeof text, p < 0.001 ? "%.2e" : "%.3f", p);
  return text;
}

// Tick values for [lo, hi]: multiples of 1, 2 or 5 times a power of ten,
// about `target` of them.
std::vector<double> ticks(double lo, double hi, int target = 5) {
  const double span = hi - lo;
  // Written as a negation so that a NaN span also ends here, before the logarithm; the one tick is
  // then lo.
  if (!(span > 0)) return {lo};
  // For 0 to 0.9, raw is 0.18 and power 0.1; 1 * 0.1 is too small and 2 * 0.1 is enough, so the
  // step is 0.2 and the ticks are 0, 0.2, 0.4, 0.6 and 0.8.
  const double raw = span / target, power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  std::vector<double> out;
  // Starts at the first multiple of step not below lo. The small tolerance keeps a last tick that
  // repeated addition has pushed just past hi, and turns a tick that should be zero into exactly
  // 0, so that no "-0.0" is printed.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
    out.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  return out;
}

std::string tickLabel(double v, const std::vector<double>& all) {
  // As many decimals as the step needs.
  const double step = all.size() > 1 ? all[1] - all[0] : 1;
  // A step of 0.2 gives ceil(0.699) = 1 decimal, 0.05 gives 2, and 5 gives 0. Taking off 1e-9
  // keeps a step of 0.01, whose logarithm may come out just above 2, from getting a third decimal.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return fixed(v, decimals);
}

// A plot area inside an SVG: data coordinates to pixels, and its axes.
struct Plot {
  // The plot's rectangle in pixels of the SVG, without the room its labels need: yAxis writes up
  // to 44 px left of it and xAxis up to 34 px below it, so the SVG must leave those margins.
  double left, top, width, height;
  // The data range shown. x and y divide by its extent, so xmax must differ from xmin and ymax
  // from ymin.
  double xmin, xmax, ymin, ymax;
  double x(double v) const { return left + (v - xmin) / (xmax - xmin) * width; }
  // SVG's y grows downwards, hence the subtraction: ymin lands on top + height and ymax on top.
  // With top 30 and height 200, the middle of the range is at 130.
  double y(double v) const { return top + height - (v - ymin) / (ymax - ymin) * height; }

  std::string yAxis(const std::string& title) const {
    std::string s = "<g class=\"axis\">";
    s += "<line x1=\"" + px(left) + "\" y1=\"" + px(top) + "\" x2=\"" + px(left) + "\" y2=\"" +
         px(top + height) + "\" stroke=\"#333\"/>";
    const std::vector<double> t = ticks(ymin, ymax);
    for (double v : t) {
      // One line serves as both tick mark and grid line: it starts 4 px left of the axis and
      // crosses the whole plot.
      s += "<line x1=\"" + px(left - 4) + "\" y1=\"" + px(y(v)) + "\" x2=\"" + px(left + width) +
           "\" y2=\"" + px(y(v)) + "\" stroke=\"#e4e4e4\"/>";
      s += "<text x=\"" + px(left - 6) + "\" y=\"" + px(y(v) + 4) + "\" text-anchor=\"end\">" +
           tickLabel(v, t) + "</text>";
    }
    s += "<text transform=\"translate(" + px(left - 44) + "," + px(top + height / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + escapeHtml(title) + "</text></g>";
    return s;
  }

  std::string xAxis(const std::string& title) const {
    std::string s = "<g class=\"axis\">";
    s += "<line x1=\"" + px(left) + "\" y1=\"" + px(top + height) + "\" x2=\"" + px(left + width) +
         "\" y2=\"" + px(top + height) + "\" stroke=\"#333\"/>";
    const std::vector<double> t = ticks(xmin, xmax);
    for (double v : t) {
      // Unlike on the y axis, these marks stay below the plot and draw no grid.
      s += "<line x1=\"" + px(x(v)) + "\" y1=\"" + px(top + height) + "\" x2=\"" + px(x(v)) +
           "\" y2=\"" + px(top + height + 4) + "\" stroke=\"#333\"/>";
      s += "<text x=\"" + px(x(v)) + "\" y=\"" + px(top + height + 16) +
           "\" text-anchor=\"middle\">" + tickLabel(v, t) + "</text>";
    }
    s += "<text x=\"" + px(left + width / 2) + "\" y=\"" + px(top + height + 34) +
         "\" text-anchor=\"middle\">" + escapeHtml(title) + "</text></g>";
    return s;
  }
};

// The range of the values that are not NaN, widened by 5 % on each side (a
// lone value by 1).
bool valueRange(const std::vector<double>& values, double* lo, double* hi) {
  bool any = false;
  for (double v : values) {
    // Infinite values are skipped too, since a single one would make the range infinite and every
    // coordinate unusable.
    if (std::isnan(v) || std::isinf(v)) continue;
    *lo = any ? std::min(*lo, v) : v;
    *hi = any ? std::max(*hi, v) : v;
    any = true;
  }
  // *lo and *hi are untouched here, so callers keep the 0 and 1 they started with, which still
  // make a range that can be drawn.
  if (!any) return false;
  // Values from 0.2 to 0.6 get a pad of 0.02 and the range 0.18 to 0.62. Several equal values
  // count as a lone one: without the pad of 1 the range would be empty and Plot would divide by
  // zero.
  const double pad = *hi > *lo ? (*hi - *lo) * 0.05 : 1;
  *lo -= pad;
  *hi += pad;
  return true;
}

// The opening tag of a figure; attributes (" name=\"value\"...") are added as given.
std::string svgOpen(const std::string& id, double width, double height, const std::string& label,
                    const std::string& attributes = "") {
  // id and label are escaped here, but attributes goes in unescaped, so a caller must pass
  // finished markup that starts with a space.
  return "<svg id=\"" + escapeHtml(id) +
         "\" class=\"figure\" xmlns=\"http://www.w3.org/2000/svg\"" + " width=\"" + px(width) +
         "\" height=\"" + px(height) + "\" viewBox=\"0 0 " + px(width) + " " + px(height) +
         "\" role=\"img\" aria-label=\"" + escapeHtml(label) + "\"" + attributes + ">";
}

// The rows that are models, not baselines.
size_t modelRows(const ReportData& data) { return data.models.size() - data.baselines; }

// The model whose mean of metric k is best; -1 when none has one. Baselines
// do not compete.
int bestModel(const ReportData& data, size_t k) {
  // Baselines are the last rows of data.models, so stopping at modelRows leaves them out.
  int best = -1;
  for (size_t m = 0; m < modelRows(data) && m < data.summary.size(); ++m) {
    const double v = data.summary[m][k].value;
    if (std::isnan(v)) continue;
    // The 0 is a placeholder that is not compared: with best below 0 the next test succeeds before
    // it looks at b.
    const double b = best < 0 ? 0 : data.summary[best][k].value;
    // The strict comparison keeps the first of equal models; isBest compares by value, so the
    // others of a tie are marked as well.
    if (best < 0 || (data.metrics[k].lowerIsBetter ? v < b : v > b)) best = static_cast<int>(m);
  }
  return best;
}

// Whether model m's mean of metric k is the best of the models (ties
// included); never for a baseline.
bool isBest(const ReportData& data, size_t m, size_t k) {
  // The bound on m keeps a baseline that beats the models from being marked. A NaN mean equals
  // nothing, so its cell is not marked either.
  const int best = bestModel(data, k);
  return best >= 0 && m < modelRows(data) &&
         data.summary[m][k].value == data.summary[best][k].value;
}

// Shows the interval as half its width: a value of 0.75 with the interval 0.70 to 0.80 gives
// "0.750 ± 0.050". Without both ends the value stands alone. The sign is a parameter because LaTeX
// needs a command for it.
std::string meanPlusMinus(const ReportEstimate& e, const std::string& pm) {
  if (std::isnan(e.value)) return "";
  std::string s = fixed(e.value, 3);
  if (!std::isnan(e.low) && !std::isnan(e.high))
    s += " " + pm + " " + fixed((e.high - e.low) / 2, 3);
  return s;
}

// The models' colours as a row of keys above a group of charts.
std::string keysHtml(const ReportData& data) {
  // Baselines get a key too, as the charts draw them in the same colours.
  std::string keys = "<p class=\"keys\">";
  for (size_t m = 0; m < data.models.size(); ++m)
    keys += "<span class=\"key\" style=\"background:" + std::string(colour(m)) + "\"></span>" +
            escapeHtml(data.models[m]) + " &nbsp; ";
  return keys + "</p>\n";
}

std::string summaryTableHtml(const ReportData& data) {
  std::string s = "<table id=\"summary-table\"><thead><tr><th>Model</th>";
  for (const ReportMetric& metric : data.metrics)
    s += "<th>" + escapeHtml(metric.label) + (metric.lowerIsBetter ? " ↓" : " ↑") + "</th>";
  s += "</tr></thead><tbody>";
  for (size_t m = 0; m < data.models.size(); ++m) {
    // Reached at the first baseline row: the models' body is closed and a second one opened under
    // a heading that spans the name column and the metrics. Without baselines m does not get this
    // far, so no heading appears.
    if (m == modelRows(data))
      s += "</tbody><tbody class=\"baselines\"><tr><th colspan=\"" +
           std::to_string(data.metrics.size() + 1) + "\">Baselines</th></tr>";
    s += "<tr><th><span class=\"key\" style=\"background:" + std::string(colour(m)) + "\"></span>" +
         escapeHtml(data.models[m]) + "</th>";
    for (size_t k = 0; k < data.metrics.size(); ++k) {
      const ReportEstimate& e = data.summary[m][k];
      std::string cell = std::isnan(e.value) ? "–" : meanPlusMinus(e, "±");
      if (isBest(data, m, k)) cell = "<b>" + cell + "</b>";
      // The exact ends of the interval, with four decimals, are a tooltip on the cell; the cell
      // itself shows three decimals and the half width.
      const std::string interval = std::isnan(e.low) ? ""
                                                     : " title=\"95 % interval " + fixed(e.low, 4) +
                                                           " to " + fixed(e.high, 4) + "\"";
      s += "<td" + interval + ">" + cell + "</td>";
    }
    s += "</tr>";
  }
  return s + "</tbody></table>";
}

// The tests as a matrix: a row per model compared (with its reference), a
// column per metric; each cell the mean difference, its interval and the p
// values.
std::string testsTableHtml(const ReportData& data) {
  // A vector searched linearly rather than a map, because the rows must keep the order in which
  // the tests list their pairs.
  std::vector<std::pair<std::string, std::string>> rows;  // (model, reference), first seen first
  for (const ReportTest& t : data.tests)
    if (std::find(rows.begin(), rows.end(), std::make_pair(t.model, t.reference)) == rows.end())
      rows.push_back({t.model, t.reference});
  std::string s = "<table id=\"tests-table\"><thead><tr><th>Model − reference</th>";
  for (const ReportMetric& metric : data.metrics) s += "<th>" + escapeHtml(metric.label) + "</th>";
  s += "</tr></thead><tbody>";
  for (const auto& [model, reference] : rows) {
    std::vector<const ReportTest*> cells;
    int64_t videos = 0;
    for (const ReportMetric& metric : data.metrics) {
      // Stays null when this pair has no test on the metric, which prints as a dash. If a pair and
      // metric occur twice, the later test is shown.
      const ReportTest* found = nullptr;
      for (const ReportTest& t : data.tests)
        if (t.model == model && t.reference == reference && t.metric == metric.name) found = &t;
      cells.push_back(found);
      // The row's heading gives the largest number of videos among its cells, and a cell with
      // another number states its own. With 12 and 10 videos the heading says 12 and the second
      // cell adds "10 videos".
      if (found) videos = std::max(videos, found->videos);
    }
    s += "<tr><th class=\"pair\">" + escapeHtml(model) + "<div class=\"small\">− " +
         escapeHtml(reference) + "</div><div class=\"small\">" + std::to_string(videos) +
         " videos</div></th>";
    for (const ReportTest* t : cells) {
      if (!t || std::isnan(t->meanDifference)) {
        s += "<td>–</td>";
        continue;
      }
      // A NaN holmP compares false and leaves the cell unmarked. The std::string makes this a
      // concatenation, since two character pointers cannot be added.
      s += std::string("<td") + (t->holmP < 0.05 ? " class=\"significant\"" : "") + ">" +
           fixed(t->meanDifference, 4) + "<div class=\"small\">[" + fixed(t->low, 4) + ", " +
           fixed(t->high, 4) + "]</div><div class=\"small\">p " + pValue(t->wilcoxonP) + ", Holm " +
           pValue(t->holmP) + "</div>" +
           (t->videos != videos
                ? "<div class=\"small\">" + std::to_string(t->videos) + " videos</div>"
                : "") +
           "</td>";
    }
    s += "</tr>";
  }
  return s + "</tbody></table>";
}

// The widest per-video means chart, and the narrowest slot of a video that
// still shows its name under the axis (more videos are numbered instead).
constexpr double kMeansMaxWidth = 1100, kMeansNamedSlot = 14;

// Metric k's per-video means of every model, with their intervals: the videos
// in the table's order along the axis, each model's means one path of dots
// (zero-length strokes with round caps) and its intervals another, beside
// each other in a video's slot while there is room. However many videos,
// each model draws two elements: a page of a thousand videos opens as fast as
// one of ten. The page's script names the video under the pointer (with
// every model's mean) and opens its strip on a click.
std::string videoMeansChart(const ReportData& data, size_t k) {
  const size_t M = data.models.size(), V = data.videos.size();
  // The ends of the intervals count towards the range as well, so that no interval is cut off by
  // the plot.
  std::vector<double> values;
  for (size_t m = 0; m < M; ++m)
    for (const ReportEstimate& e : data.perVideo[m][k])
      values.insert(values.end(), {e.value, e.low, e.high});
  double lo = 0, hi = 1;
  // Without a finite value there is no chart, only an empty string. This also comes before the
  // divisions by V.
  if (!valueRange(values, &lo, &hi)) return "";
  // Three models ask for max(48, 62) = 62 px per video. Five videos would need 310 px and get the
  // minimum of 460; twenty would need 1240 and are held to 1100, a slot of 55 px each.
  const double band = std::max(48.0, 14.0 * M + 20);
  Plot plot{70, 30, std::clamp(band * V, 460.0, kMeansMaxWidth), 200, 0, static_cast<double>(V),
            lo, hi};
  const double slot = plot.width / V;
  // At the full 1100 px, 78 videos have slots of 14.1 px and are named; 79 have 13.9 px and are
  // numbered.
  const bool named = slot >= kMeansNamedSlot;
  const double width = plot.left + plot.width + 20;
  // Slanted names need 90 px under the plot; numbers with an axis title need 44.
  const double height = plot.top + plot.height + (named ? 90 : 44);
  const ReportMetric& metric = data.metrics[k];
  // The page's script finds charts by the "video-means-" prefix of the id and reads the three data
  // attributes to turn a pointer position into a video and to pick the metric's means. They must
  // keep describing this plot's left edge and width.
  std::string s = svgOpen("video-means-" + metric.name, width, height,
                          metric.label + ": each video's mean over its frames, per model",
                          " data-metric=\"" + std::to_string(k) + "\" data-left=\"" +
                              px(plot.left) + "\" data-plot-width=\"" + px(plot.width) + "\"");
  s += "<text class=\"title\" x=\"" + px(plot.left) + "\" y=\"16\">" + escapeHtml(metric.label) +
       (metric.lowerIsBetter ? " (lower is better)" : " (higher is better)") + "</text>";
  s += plot.yAxis(metric.label);
  s += "<line x1=\"" + px(plot.left) + "\" y1=\"" + px(plot.top + plot.height) + "\" x2=\"" +
       px(plot.left + plot.width) + "\" y2=\"" + px(plot.top + plot.height) +
       "\" stroke=\"#333\"/>";
  if (named) {
    for (size_t v = 0; v < V; ++v)
      s += "<text transform=\"translate(" + px(plot.x(v + 0.5)) + "," +
           px(plot.top + plot.height + 14) + ") rotate(30)\">" + escapeHtml(data.videos[v]) +
           "</text>";
  } else {
    // The videos' numbers in the table's order, from 1.
    const std::vector<double> t = ticks(1, static_cast<double>(V));
    for (double n : t) {
      // Numbers start at 1 while slots start at 0, so video n has its centre at n - 0.5: number 1
      // stands at 0.5, the middle of the first slot.
      const double x = plot.x(n - 0.5);
      s += "<line x1=\"" + px(x) + "\" y1=\"" + px(plot.top + plot.height) + "\" x2=\"" + px(x) +
           "\" y2=\"" + px(plot.top + plot.height + 4) + "\" stroke=\"#333\"/><text x=\"" + px(x) +
           "\" y=\"" + px(plot.top + plot.height + 16) + "\" text-anchor=\"middle\">" +
           tickLabel(n, t) + "</text>";
    }
    s += "<text x=\"" + px(plot.left + plot.width / 2) + "\" y=\"" +
         px(plot.top + plot.height + 34) +
         "\" text-anchor=\"middle\">video (in the table's order; point at one for its name)</text>";
  }
  // Where the pointer is, drawn by the page's script.
  s += "<rect class=\"video-cursor\" x=\"" + px(plot.left) + "\" y=\"" + px(plot.top) +
       "\" width=\"" + px(std::max(1.0, slot)) + "\" height=\"" + px(plot.height) +
       "\" fill=\"#000\" fill-opacity=\"0.08\" visibility=\"hidden\"/>";
  // The distance between neighbouring models in a slot. With three models a 55 px slot allows 15.7
  // and gets the limit of 14; a 20 px slot gives 4. In slots of 8 px or less it is 0 and the
  // models lie on one another.
  const double spread = std::max(0.0, std::min(14.0, (slot - 8) / M));
  // Dots shrink with the slot, from 8 px wide down to 3: a slot of 5 px gives 4.
  const double dot = std::clamp(slot * 0.8, 3.0, 8.0);
  for (size_t m = 0; m < M; ++m) {
    std::string intervals, dots;
    for (size_t v = 0; v < V; ++v) {
      // perVideo is indexed [model][metric][video], whereas perFrame is [model][video][metric].
      const ReportEstimate& e = data.perVideo[m][k][v];
      if (std::isnan(e.value)) continue;
      // Centres the group of models on the middle of the slot: three models with a spread of 14
      // stand at -14, 0 and +14 px.
      const double x = plot.x(v + 0.5) + (m - (M - 1) / 2.0) * spread;
      if (!std::isnan(e.low) && !std::isnan(e.high))
        intervals += "M" + px(x) + " " + px(plot.y(e.low)) + "V" + px(plot.y(e.high));
      // "h0" draws a line of no length, which the round caps of the path turn into a dot as wide
      // as the stroke.
      dots += "M" + px(x) + " " + px(plot.y(e.value)) + "h0";
    }
    if (!intervals.empty())
      s += "<path d=\"" + intervals + "\" stroke=\"" + colour(m) + "\" stroke-width=\"" +
           px(std::min(2.0, dot / 3)) + "\" stroke-opacity=\"0.6\"/>";
    if (!dots.empty())
      s += "<path d=\"" + dots + "\" stroke=\"" + colour(m) + "\" stroke-width=\"" + px(dot) +
           "\" stroke-linecap=\"round\"/>";
  }
  return s + "</svg>";
}

// Text as a JSON string, safe inside a <script> element (no "</").
std::string jsonString(const std::string& text) {
  // Expects UTF-8. Bytes from 0x80 up are copied as they are, which relies on c being unsigned: as
  // negative values they would fall under the test for control characters.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What the script shows of the video under the pointer: the videos' and the
// rows' names and every video's means ([metric][row][video], null for none),
// as JSON in a <script> that is data only.
std::string videoMeansData(const ReportData& data) {
  std::string s = "<script type=\"application/json\" id=\"video-means-data\">{\"videos\":[";
  for (size_t v = 0; v < data.videos.size(); ++v) s += (v ? "," : "") + jsonString(data.videos[v]);
  s += "],\"rows\":[";
  for (size_t m = 0; m < data.models.size(); ++m) s += (m ? "," : "") + jsonString(data.models[m]);
  s += "],\"colours\":[";
  for (size_t m = 0; m < data.models.size(); ++m)
    s += std::string(m ? "," : "") + "\"" + colour(m) + "\"";
  s += "],\"means\":[";
  for (size_t k = 0; k < data.metrics.size(); ++k) {
    // The script reads means[metric][row][video], so the loops nest in that order although
    // perVideo puts the row first.
    s += k ? ",[" : "[";
    for (size_t m = 0; m < data.models.size(); ++m) {
      s += m ? ",[" : "[";
      for (size_t v = 0; v < data.videos.size(); ++v) {
        // JSON has no NaN or infinity, and one such word would make JSON.parse fail for the whole
        // block. The script shows null as a dash.
        const double value = data.perVideo[m][k][v].value;
        s += (v ? "," : "") +
             (std::isnan(value) || std::isinf(value) ? std::string("null") : fixed(value, 4));
      }
      s += "]";
    }
    s += "]";
  }
  return s + "]}</script>\n";
}

// The size of a per-frame curves chart, and its plot.
constexpr double kCurvesLeft = 70, kCurvesTop = 34, kCurvesWidth = 480, kCurvesHeight = 160;
// The page gives the images this width and height before they are fetched, so it must match what
// frameCurvesChart draws.
constexpr double kCurvesSvgWidth = kCurvesLeft + kCurvesWidth + 20;
constexpr double kCurvesSvgHeight = kCurvesTop + kCurvesHeight + 48;

// Video v's per-frame curves of metric k, one polyline per run of frames with
// a score: a whole SVG document, with the page's styles of its text.
std::string frameCurvesChart(const ReportData& data, size_t v, size_t k) {
  const size_t M = data.models.size();
  std::vector<double> values;
  size_t frames = 0;
  for (size_t m = 0; m < M; ++m) {
    const std::vector<double>& series = data.perFrame[m][v][k];
    values.insert(values.end(), series.begin(), series.end());
    // The longest series sets the axis, so models with fewer scored frames end earlier.
    frames = std::max(frames, series.size());
  }
  const ReportMetric& metric = data.metrics[k];
  const std::string id = "frame-curves-" + std::to_string(v) + "-" + metric.name;
  double lo = 0, hi = 1;
  const bool any = valueRange(values, &lo, &hi);
  const double first = v < data.firstFrame.size() ? data.firstFrame[v] : 0.0;
  // Explicit frame numbers win over firstFrame; without them the frames are taken as consecutive
  // from first. With first = 100, index 3 is frame 103.
  const bool numbered = v < data.frameNumbers.size() && !data.frameNumbers[v].empty();
  // The frame number of index f of the curves.
  const auto frameAt = [&](size_t f) {
    return numbered ? static_cast<double>(data.frameNumbers[v][f]) : first + static_cast<double>(f);
  };
  const double start = numbered ? frameAt(0) : first;
  // The axis spans at least one frame, because a video with a single frame would otherwise give
  // Plot an empty x range. The 1.0 also makes the subtraction a floating-point one, so frames = 0
  // does not wrap around.
  const double end = numbered ? std::max(start + 1, frameAt(data.frameNumbers[v].size() - 1))
                              : first + std::max(1.0, frames - 1.0);
  Plot plot{kCurvesLeft, kCurvesTop, kCurvesWidth, kCurvesHeight, start, end, lo, hi};
  std::string s = svgOpen(id, kCurvesSvgWidth, kCurvesSvgHeight,
                          escapeHtml(data.videos[v]) + ": " + metric.label + " per frame");
  // The chart is loaded through an <img>, where the page's style sheet does not reach it, so it
  // carries its own.
  s += "<style>svg { font: 11px system-ui, \"DejaVu Sans\", sans-serif; fill: #222; } "
       ".title { font-size: 13px; font-weight: bold; }</style>";
  s += "<text class=\"title\" x=\"" + px(plot.left) + "\" y=\"16\">" + escapeHtml(data.videos[v]) +
       " · " + escapeHtml(metric.label) + "</text>";
  if (!any)
    return s + "<text x=\"" + px(plot.left) + "\" y=\"60\">No frame has a score.</text></svg>\n";
  s += plot.yAxis(metric.label) + plot.xAxis("frame");
  for (size_t m = 0; m < M; ++m) {
    const std::vector<double>& series = data.perFrame[m][v][k];
    std::string points;
    // A run of one frame shows as a dot.
    const auto flush = [&]() {
      if (points.empty()) return;
      if (points.find(' ') == std::string::npos) {
        const size_t comma = points.find(',');
        s += "<circle cx=\"" + points.substr(0, comma) + "\" cy=\"" + points.substr(comma + 1) +
             "\" r=\"2\" fill=\"" + colour(m) + "\"/>";
      } else {
        s += "<polyline fill=\"none\" stroke=\"" + std::string(colour(m)) +
             "\" stroke-width=\"1.5\" points=\"" + points + "\"/>";
      }
      points.clear();
    };
    for (size_t f = 0; f < series.size(); ++f) {
      // A jump in the frame numbers ends the run before the new point is added. Numbers 4, 5 and 9
      // give a line from 4 to 5 and a dot at 9, not a line across the unscored frames.
      if (f > 0 && frameAt(f) != frameAt(f - 1) + 1) flush();
      if (std::isnan(series[f]) || std::isinf(series[f])) {
        flush();
        continue;
      }
      points += (points.empty() ? "" : " ") + px(plot.x(frameAt(f))) + "," + px(plot.y(series[f]));
    }
    // The last run has no gap after it to end it, so it is drawn here.
    flush();
  }
  return s + "</svg>\n";
}

std::string rocChart(const ReportData& data) {
  std::vector<std::string> names;
  // The model's row for each curve kept, since models without points are skipped. If rows 0 and 2
  // have curves, names[1] belongs to row 2 and must take its colour.
  std::vector<size_t> colourOf;
  for (size_t m = 0; m < data.roc.size(); ++m) {
    if (data.roc[m].points.empty()) continue;
    names.push_back(data.models[m] + " (AUC " + fixed(data.roc[m].area, 3) + ")");
    colourOf.push_back(m);
  }
  // Without a single curve the result is empty, and formatReportHtml then leaves out the section's
  // heading too.
  if (names.empty()) return "";
  Plot plot{70, 20, 360, 360, 0, 1, 0, 1};
  std::string s = svgOpen("roc", plot.left + plot.width + 260, plot.top + plot.height + 50,
                          "ROC curves over the dataset's frames");
  s += plot.yAxis("true-positive rate") + plot.xAxis("false-positive rate");
  // The diagonal, where both rates are equal: the curve of a map that tells fixated pixels from
  // the others no better than chance.
  s += "<line x1=\"" + px(plot.x(0)) + "\" y1=\"" + px(plot.y(0)) + "\" x2=\"" + px(plot.x(1)) +
       "\" y2=\"" + px(plot.y(1)) + "\" stroke=\"#999\" stroke-dasharray=\"4 4\"/>";
  for (size_t i = 0; i < colourOf.size(); ++i) {
    std::string points;
    for (const cv::Point2d& p : data.roc[colourOf[i]].points)
      points += (points.empty() ? "" : " ") + px(plot.x(p.x)) + "," + px(plot.y(p.y));
    s += "<polyline fill=\"none\" stroke=\"" + std::string(colour(colourOf[i])) +
         "\" stroke-width=\"2\" points=\"" + points + "\"/>";
  }
  // The legend beside the plot, one model a line.
  s += "<g class=\"legend\">";
  for (size_t i = 0; i < names.size(); ++i) {
    const double y = plot.top + 20 + 18 * i;
    s += "<rect x=\"" + px(plot.left + plot.width + 20) + "\" y=\"" + px(y - 9) +
         "\" width=\"12\" height=\"12\" fill=\"" + colour(colourOf[i]) + "\"/>";
    s += "<text x=\"" + px(plot.left + plot.width + 36) + "\" y=\"" + px(y + 1) + "\">" +
         escapeHtml(names[i]) + "</text>";
  }
  return s + "</g></svg>";
}

// White space in pixels to the right of and below a strip's cells. stripPng lays cells out with
// it, stripThumbnails cuts them out with it and stripHtml sizes the names and the image with it,
// so strips already written with another gap would be cut wrongly.
constexpr int kStripGap = 2;

// The size of the cells of a strip's image, and its rows.
cv::Size stripCell(const ReportStrip& strip) {
  // Without thumbnails the size is the one stored in strip.cell. The qualified name is needed,
  // because a plain stripCell would find this function and hide the one in the outer namespace.
  return strip.thumbnails.empty() ? strip.cell : vistrel::stripCell(strip.thumbnails);
}

// Thumbnail rows beyond the models have no name to stand beside; stripPng drops them in the same
// way, so the names and the image agree.
size_t stripRows(const ReportData& data, const ReportStrip& strip) {
  return strip.thumbnails.empty() ? data.models.size()
                                  : std::min(strip.thumbnails.size(), data.models.size());
}

// A video's strip: its name as the summary of a closed <details>, the rows'
// names beside one image of the maps (stripPng), fetched when first opened.
std::string stripHtml(const ReportData& data, size_t v) {
  // The id below is what a click on a means chart looks up first, before the video's curves.
  const ReportStrip& strip = data.strips[v];
  const cv::Size cell = stripCell(strip);
  std::string s = "<details class=\"strip\" id=\"strip-" + std::to_string(v) + "\"><summary>" +
                  escapeHtml(data.videos[v]) + "</summary>";
  if (cell.area() == 0) return s + "<p>No frame to show.</p></details>";
  const size_t rows = stripRows(data, strip);
  const size_t columns = strip.frames.size();
  std::string frames;
  for (int f : strip.frames) frames += (frames.empty() ? "" : ", ") + std::to_string(f);
  s += "<p class=\"small\">Frames " + frames + ", left to right.</p><div class=\"strip-body\">";
  // A name is as tall as a row of the image including its gap, which keeps the two aligned. Cells
  // of 160 x 90 give names of 92 px and, for eight frames, an image 1296 px wide.
  s += "<div class=\"strip-names\">";
  for (size_t m = 0; m < rows; ++m)
    s += "<div style=\"height:" + std::to_string(cell.height + kStripGap) + "px\">" +
         escapeHtml(data.models[m]) + "</div>";
  // The path is in data-src, which a browser ignores; the script moves it to src when the
  // <details> opens. The explicit size keeps the page from jumping once the image arrives.
  s += "</div><img data-src=\"" + stripFile(v) + "\" width=\"" +
       std::to_string(columns * (cell.width + kStripGap)) + "\" height=\"" +
       std::to_string(rows * (cell.height + kStripGap)) + "\" alt=\"" +
       escapeHtml(data.videos[v] + ": each row's map on frames " + frames) + "\">";
  return s + "</div></details>";
}

// Embedded in the page, whose policy allows inline styles and fetches none. The readout takes no
// pointer events: it follows the pointer over a chart, and catching them would make the chart
// report that the pointer had left.
const char* const kStyle = R"(
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
       color: #222; margin: 24px auto; max-width: 1240px; padding: 0 16px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin-top: 32px; border-bottom: 1px solid #ddd; padding-bottom: 4px; }
h3 { font-size: 14px; margin: 16px 0 6px; }
ul.notes { color: #555; margin-top: 4px; }
table { border-collapse: collapse; margin: 8px 0; }
th, td { padding: 4px 10px; border-bottom: 1px solid #eee; text-align: right; white-space: nowrap; }
th:first-child, tbody th { text-align: left; }
thead th { border-bottom: 2px solid #bbb; }
td.significant { font-weight: bold; }
.small { font-size: 11px; color: #666; font-weight: normal; }
#tests-table td, #tests-table th { padding: 4px 6px; }
#tests-table td, #tests-table th { vertical-align: top; }
.charts { display: flex; flex-wrap: wrap; column-gap: 24px; }
.keys { margin: 4px 0; }
.key { display: inline-block; width: 10px; height: 10px; margin-right: 6px; border-radius: 2px; }
svg.figure { display: block; margin: 8px 0 16px; font-size: 11px; }
svg .title { font-size: 13px; font-weight: bold; }
details summary { cursor: pointer; margin: 4px 0; }
.strip-body { display: flex; align-items: flex-start; }
.strip-names div { padding-right: 8px; white-space: nowrap; }
.strip img { display: block; }
label { font-weight: bold; }
svg[id^="video-means-"] { cursor: pointer; }
.readout { position: fixed; background: #fff; border: 1px solid #bbb; border-radius: 3px;
           padding: 4px 8px; font-size: 12px; pointer-events: none; white-space: nowrap; }
)";

// Shows the per-frame curves of the metric picked in the list, fetches a
// video's images when it is opened; marks the page as ready once it has run.
const char* const kScript = R"(
(function () {
  var pick = document.getElementById('frame-metric');
  function show() {
    var charts = document.querySelectorAll('.frame-curves');
    for (var i = 0; i < charts.length; ++i)
      charts[i].style.display = charts[i].getAttribute('data-metric') === pick.value ? '' : 'none';
  }
  if (pick) {
    pick.addEventListener('change', show);
    show();
  }
  // A video's images are fetched when its <details> is first opened.
  var videos = document.querySelectorAll('details');
  function open() {
    var images = this.querySelectorAll('img[data-src]');
    for (var i = 0; i < images.length; ++i) {
      images[i].src = images[i].getAttribute('data-src');
      images[i].removeAttribute('data-src');
    }
  }
  for (var i = 0; i < videos.length; ++i) {
    videos[i].addEventListener('toggle', open);
    if (videos[i].open) open.call(videos[i]);
  }
  // The per-video means: the video under the pointer named, with every row's
  // mean; a click opens its strip (or its per-frame curves).
  var data = document.getElementById('video-means-data');
  var readout = document.getElementById('video-readout');
  var means = data && readout ? JSON.parse(data.textContent) : null;
  function videoAt(chart, e) {
    var box = chart.getBoundingClientRect();
    var x = (e.clientX - box.left) * chart.viewBox.baseVal.width / box.width;
    var left = +chart.getAttribute('data-left'), width = +chart.getAttribute('data-plot-width');
    var v = Math.floor((x - left) / width * means.videos.length);
    return v >= 0 && v < means.videos.length ? v : -1;
  }
  function leave() {
    readout.hidden = true;
    this.querySelector('.video-cursor').setAttribute('visibility', 'hidden');
  }
  function point(e) {
    var v = videoAt(this, e), cursor = this.querySelector('.video-cursor');
    if (v < 0) return leave.call(this);
    var width = +this.getAttribute('data-plot-width') / means.videos.length;
    cursor.setAttribute('x', +this.getAttribute('data-left') + v * width);
    cursor.setAttribute('visibility', 'visible');
    var k = +this.getAttribute('data-metric');
    readout.textContent = '';
    var name = document.createElement('b');
    name.textContent = (v + 1) + '. ' + means.videos[v];
    readout.appendChild(name);
    for (var m = 0; m < means.rows.length; ++m) {
      var line = document.createElement('div'), key = document.createElement('span');
      var value = means.means[k][m][v];
      key.className = 'key';
      key.style.background = means.colours[m];
      line.appendChild(key);
      line.appendChild(document.createTextNode(means.rows[m] + ': ' +
                                               (value === null ? '–' : value.toFixed(4))));
      readout.appendChild(line);
    }
    readout.hidden = false;
    readout.style.left = Math.max(0, Math.min(e.clientX + 14,
                                              window.innerWidth - readout.offsetWidth - 4)) + 'px';
    readout.style.top = (e.clientY + 14) + 'px';
  }
  function pick(e) {
    var v = videoAt(this, e);
    var shown = v < 0 ? null :
        document.getElementById('strip-' + v) || document.getElementById('curves-' + v);
    if (!shown) return;
    shown.open = true;
    shown.scrollIntoView();
  }
  var charts = means ? document.querySelectorAll('svg[id^="video-means-"]') : [];
  for (var i = 0; i < charts.length; ++i) {
    charts[i].addEventListener('mousemove', point);
    charts[i].addEventListener('mouseleave', leave);
    charts[i].addEventListener('click', pick);
  }
  document.body.setAttribute('data-ready', '1');
})();
)";

std::string escapeMarkdown(const std::string& text) {
  std::string out;
  for (char c : text) {
    // An unescaped "|" in a name would start a new cell and shift the rest of the row; "a|b"
    // becomes "a\|b".
    if (std::string("\\`*_[]<>&#|~").find(c) != std::string::npos) out += '\\';
    // A Markdown table row is one line, so a line break in a name would end the table.
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

// Characters with a plain escape get a backslash; the others need a command. Going through the
// text once matters: the backslashes and braces added here must not be escaped again.
std::string escapeLatex(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        // The braces end the command, so that a following letter does not become part of its name:
        // "a\b" gives "a\textbackslash{}b".
        out += "\\textbackslash{}";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      case '<':
        out += "\\textless{}";
        break;
      case '>':
        out += "\\textgreater{}";
        break;
      case '|':
        out += "\\textbar{}";
        break;
      case '&':
      case '%':
      case '$':
      case '#':
      case '_':
      case '{':
      case '}':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Both kinds of quotes are replaced, so the result fits between tags and inside a quoted
// attribute. Bytes of UTF-8 characters pass through unchanged.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Packs three bytes at a time into 24 bits and writes them as four digits of six bits. One or two
// bytes left over are padded with zero bits, and "=" fills the group up: a single byte 255 gives
// the digits 63 and 48, so "/w==".
std::string base64Encode(const std::vector<uchar>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes make (4 + 2) / 3 = 2 groups, 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    // Shifts bind tighter than "&", so this masks the shifted value. The first digit needs no
    // mask, since v has 24 bits.
    out += {kDigits[v >> 18], kDigits[v >> 12 & 63], kDigits[v >> 6 & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = bytes[i] << 16;
    out += {kDigits[v >> 18], kDigits[v >> 12 & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kDigits[v >> 18], kDigits[v >> 12 & 63], kDigits[v >> 6 & 63], '='};
  }
  return out;
}

std::string pngDataUri(const cv::Mat& image) {
  std::vector<uint8_t> png;
  encodeImage(".png", image, &png);
  return "data:image/png;base64," + base64Encode(png);
}

// The page refers to its images by these relative paths, so the files must be written under the
// same folders next to it.
const char* const kStripFolder = "report/strips";
const char* const kCurvesFolder = "report/curves";

// Named by the indices of video and metric, as in "3-0.svg", so the names of videos need not be
// valid file names. Files must therefore come from the same ReportData order as the page.
std::string frameCurvesFile(size_t v, size_t k) {
  return std::string(kCurvesFolder) + "/" + std::to_string(v) + "-" + std::to_string(k) + ".svg";
}

std::string frameCurvesSvg(const ReportData& data, size_t v, size_t k) {
  // An XML declaration has to be the very first thing in the document.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + frameCurvesChart(data, v, k);
}

std::string stripFile(size_t v) {
  return std::string(kStripFolder) + "/" + std::to_string(v) + ".png";
}

// Width and height are taken separately: thumbnails of 160 x 90 and 120 x 100 give cells of 160 x
// 100. With no thumbnails the size is 0 x 0, which callers take as nothing to show.
cv::Size stripCell(const std::vector<std::vector<cv::Mat>>& thumbnails) {
  cv::Size cell(0, 0);
  for (const std::vector<cv::Mat>& row : thumbnails)
    for (const cv::Mat& t : row)
      cell = cv::Size(std::max(cell.width, t.cols), std::max(cell.height, t.rows));
  return cell;
}

std::string stripPng(const ReportData& data, size_t v) {
  const ReportStrip& strip = data.strips[v];
  // Keeps the rows that have a model, as stripRows does. The copies are Mat headers that share the
  // thumbnails' pixels.
  const std::vector<std::vector<cv::Mat>> rows(
      strip.thumbnails.begin(),
      strip.thumbnails.begin() + std::min(strip.thumbnails.size(), data.models.size()));
  return stripPng(rows, strip.frames.size());
}

std::string stripPng(const std::vector<std::vector<cv::Mat>>& thumbnails, size_t frames) {
  const cv::Size cell = stripCell(thumbnails);
  const size_t rows = thumbnails.size();
  // An empty string means that there is no image to write.
  if (cell.area() == 0 || rows == 0 || frames == 0) return "";
  cv::Mat image(static_cast<int>(rows) * (cell.height + kStripGap),
                static_cast<int>(frames) * (cell.width + kStripGap), CV_8UC3,
                cv::Scalar(255, 255, 255));
  // Thumbnails beyond frames are ignored. A row that is too short, or an empty thumbnail, leaves
  // white cells, so the columns stay aligned across the models.
  for (size_t m = 0; m < rows; ++m)
    for (size_t i = 0; i < thumbnails[m].size() && i < frames; ++i) {
      const cv::Mat& t = thumbnails[m][i];
      if (t.empty()) continue;
      // A thumbnail smaller than the cell sits in its top left corner. cell is the largest size in
      // both directions, so the rectangle cannot reach past the cell.
      t.copyTo(image(cv::Rect(static_cast<int>(i) * (cell.width + kStripGap),
                              static_cast<int>(m) * (cell.height + kStripGap), t.cols, t.rows)));
    }
  std::vector<uint8_t> png;
  encodeImage(".png", image, &png);
  // PNG data contains zero bytes, so the string must be used by its size, not as a C string.
  return std::string(png.begin(), png.end());
}

// Cuts an image laid out by stripPng into its cells again. Two rows of four 160 x 90 cells make
// 648 x 184 pixels; 648 / 4 - 2 = 160 and 184 / 2 - 2 = 90 recover the size. rows and frames must
// be those the strip was made with.
std::vector<std::vector<cv::Mat>> stripThumbnails(const cv::Mat& strip, size_t rows,
                                                  size_t frames) {
  // Has one list per row from the start, so a caller can index it by row even when nothing could
  // be cut out.
  std::vector<std::vector<cv::Mat>> cells(rows);
  if (strip.empty() || rows == 0 || frames == 0) return cells;
  const int width = strip.cols / static_cast<int>(frames) - kStripGap;
  const int height = strip.rows / static_cast<int>(rows) - kStripGap;
  if (width <= 0 || height <= 0) return cells;
  // Each cell is cloned, as a view would keep the whole strip in memory and share its pixels.
  for (size_t m = 0; m < rows; ++m)
    for (size_t i = 0; i < frames; ++i)
      cells[m].push_back(strip(cv::Rect(static_cast<int>(i) * (width + kStripGap),
                                        static_cast<int>(m) * (height + kStripGap), width, height))
                             .clone());
  return cells;
}

cv::Mat reportThumbnail(const cv::Mat& frame, const cv::Mat& map,
                        const std::vector<cv::Point>& fixations, int width) {
  cv::Mat heat, base, blend, small;
  // applyColorMap takes 8-bit images, so a map of another depth is first stretched over its own
  // range by rocLevels; its colours then are relative to that map's lowest and highest values.
  cv::applyColorMap(rocLevels(map), heat, cv::COLORMAP_JET);
  if (frame.empty())
    base = cv::Mat(map.size(), CV_8UC3, cv::Scalar(128, 128, 128));
  else if (frame.channels() == 1)
    cv::cvtColor(frame, base, cv::COLOR_GRAY2BGR);
  else
    base = frame;
  // base may share the caller's pixels here. As the sizes differ, resize gives base a new buffer
  // and the frame stays as it was.
  if (base.size() != map.size()) cv::resize(base, base, map.size(), 0, 0, cv::INTER_AREA);
  cv::addWeighted(base, 0.5, heat, 0.5, 0, blend);
  // Keeps the map's proportions: 640 x 360 at width 160 gives 90 rows. The minimum of 1 is for a
  // map so wide that the height would round to 0, which resize rejects.
  const int height =
      std::max(1, static_cast<int>(std::lround(double(width) * map.rows / map.cols)));
  cv::resize(blend, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  for (const cv::Point& p : fixations) {
    // Scales the centre of the fixated pixel rather than its corner: x = 100 in 640 columns goes
    // to 100.5 * 160 / 640 = 25.125, so column 25.
    const cv::Point c(static_cast<int>((p.x + 0.5) * width / map.cols),
                      static_cast<int>((p.y + 0.5) * height / map.rows));
    // The wider black ring goes first and shows as an outline around the white one, which keeps a
    // fixation visible on bright colours.
    cv::circle(small, c, 3, cv::Scalar(0, 0, 0), 2, cv::LINE_AA);
    cv::circle(small, c, 3, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  }
  return small;
}

std::vector<int> evenlyChosenFrames(const std::vector<int>& candidates, int count) {
  const int64_t n = static_cast<int64_t>(candidates.size());
  if (n <= count) return candidates;
  std::vector<int> out;
  // Takes the middle of each of count equal parts: 10 candidates and a count of 3 give 10 / 6, 30
  // / 6 and 50 / 6, so indices 1, 5 and 8. The products are formed in 64 bits so that long lists
  // do not overflow, and the order of the candidates is kept.
  for (int64_t i = 0; i < count; ++i) out.push_back(candidates[((2 * i + 1) * n) / (2 * count)]);
  return out;
}

cv::Mat rocLevels(const cv::Mat& S) {
  // An 8-bit map is its own levels and is not stretched. The result shares its pixels, so callers
  // must not write to it.
  if (S.type() == CV_8UC1) return S;
  CV_Assert(S.channels() == 1 &&
            (S.depth() == CV_16U || S.depth() == CV_32F || S.depth() == CV_64F));
  double lo = 0, hi = 0;
  cv::minMaxIdx(S, &lo, &hi);
  cv::Mat real, levels(S.size(), CV_8UC1, cv::Scalar(0));
  // A constant map has no range to divide by; all its pixels get level 0.
  if (!(hi > lo)) return levels;
  S.convertTo(real, CV_64F);
  for (int y = 0; y < S.rows; ++y) {
    // Converted to double first, so that one loop serves the three depths. The 0.5 with floor
    // rounds to the nearest level: with a range of 0 to 2, the value 0.5 gives 63.75 and level 64.
    const double* in = real.ptr<double>(y);
    uchar* out = levels.ptr<uchar>(y);
    // (s - lo) / (hi - lo) is in [0, 1]: the level is in 0..255.
    for (int x = 0; x < S.cols; ++x)
      out[x] = static_cast<uchar>(std::floor(255 * ((in[x] - lo) / (hi - lo)) + 0.5));
  }
  return levels;
}

void addRocCounts(const cv::Mat& map, const cv::Mat& fixMap, std::array<uint64_t, 256>* fixated,
                  std::array<uint64_t, 256>* other) {
  const cv::Mat S = rocLevels(map);
  CV_Assert(fixMap.type() == CV_8UC1 && S.size() == fixMap.size());
  for (int y = 0; y < S.rows; ++y) {
    const uchar* s = S.ptr<uchar>(y);
    const uchar* f = fixMap.ptr<uchar>(y);
    // Any nonzero value in fixMap marks a fixated pixel. The counts are added to what the arrays
    // hold, so the caller zeroes them once and then passes every frame of the curve.
    for (int x = 0; x < S.cols; ++x) ++(f[x] ? *fixated : *other)[s[x]];
  }
}

ReportRoc rocFromCounts(const std::array<uint64_t, 256>& fixated,
                        const std::array<uint64_t, 256>& other) {
  ReportRoc roc;
  uint64_t positives = 0, negatives = 0;
  for (int v = 0; v < 256; ++v) positives += fixated[v], negatives += other[v];
  // A rate needs pixels of its kind to divide by. The result then has no points, and rocChart
  // skips such a model.
  if (positives == 0 || negatives == 0) return roc;
  // The curve starts where no pixel counts as fixated; the first trapezoid below also needs this
  // point.
  roc.points.push_back({0, 0});
  uint64_t tp = 0, fp = 0;
  roc.area = 0;
  // Lowers the threshold one level at a time, a pixel being called fixated when its level is at
  // least t. The counts add up, and t = 0 takes in every pixel and ends the curve at (1, 1).
  for (int t = 255; t >= 0; --t) {
    tp += fixated[t];
    fp += other[t];
    const cv::Point2d p(static_cast<double>(fp) / negatives, static_cast<double>(tp) / positives);
    // The trapezoid between the last point and this one. If level 200 holds 3 fixated and 1 other
    // pixel and level 100 holds 1 and 3, the points are (0.25, 0.75) and (1, 1), with areas
    // 0.09375 + 0.65625 = 0.75. Levels without pixels repeat the point and add nothing.
    roc.area += (p.x - roc.points.back().x) * (p.y + roc.points.back().y) / 2;
    roc.points.push_back(p);
  }
  return roc;
}

// Sections are appended in reading order, those after the scores only when their data is there.
// The ids and data attributes written here and in the charts are what the script looks up, so the
// two must change together.
std::string formatReportHtml(const ReportData& data) {
  const size_t K = data.metrics.size(), V = data.videos.size();
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      // Nothing may be fetched from the network: images only from the page's
      // own folder (the strips).
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' "
      "data:; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
      "<title>" +
      escapeHtml(data.title) + "</title><style>" + kStyle + "</style></head>\n<body>\n";
  s += "<h1>" + escapeHtml(data.title) + "</h1>\n";
  if (!data.notes.empty()) {
    s += "<ul class=\"notes\">";
    for (const std::string& note : data.notes) s += "<li>" + escapeHtml(note) + "</li>";
    s += "</ul>\n";
  }
  s += "<h2>Scores</h2><p>" + escapeHtml(tableCaption(data)) +
       " ↑ higher is better, ↓ lower is better.</p>\n" + summaryTableHtml(data) + "\n";
  if (!data.tests.empty())
    s += "<h2>Paired comparisons</h2><p>Per metric, over the videos both have: the mean of the "
         "per-video differences (model − reference), its bootstrap 95 % interval (percentile, "
         "resampling videos), the two-sided Wilcoxon signed-rank p and Holm's adjusted p over " +
         std::string(data.holmPerMetric ? "the metric's comparisons" : "every comparison") +
         " (bold where it is below 0.05).</p>\n" + testsTableHtml(data) + "\n";
  if (!data.perVideo.empty()) {
    s += "<h2>Per-video means</h2><p>Each video's mean over its frames, with its 95 % "
         "interval. Point at a video for its name and every row's mean; a click opens its "
         "frames.</p>\n" +
         keysHtml(data) + "<div class=\"charts\">\n";
    for (size_t k = 0; k < K; ++k) s += videoMeansChart(data, k) + "\n";
    // The script needs both the data block and the readout; if either is absent, the charts get no
    // pointer handling.
    s += "</div>\n" + videoMeansData(data) +
         "<div id=\"video-readout\" class=\"readout\" hidden></div>\n";
  }
  if (!data.perFrame.empty()) {
    s += "<h2>Per-frame scores</h2><p><label for=\"frame-metric\">Metric</label> "
         "<select id=\"frame-metric\">";
    // An option's value is the metric's index, which the script compares with the data-metric of
    // the images below to decide which of them to show.
    for (size_t k = 0; k < K; ++k)
      s += "<option value=\"" + std::to_string(k) + "\"" +
           (static_cast<int>(k) == data.frameMetric ? " selected" : "") + ">" +
           escapeHtml(data.metrics[k].label) + "</option>";
    s += "</select></p>\n";
    s += keysHtml(data);
    // Each video's charts are files, fetched only once its video is opened.
    for (size_t v = 0; v < V; ++v) {
      s += "<details class=\"video-curves\" id=\"curves-" + std::to_string(v) + "\"><summary>" +
           escapeHtml(data.videos[v]) + "</summary><div class=\"charts\">";
      for (size_t k = 0; k < K; ++k)
        s += "<img class=\"frame-curves\" id=\"frame-curves-" + std::to_string(v) + "-" +
             escapeHtml(data.metrics[k].name) + "\" data-metric=\"" + std::to_string(k) +
             "\" data-src=\"" + frameCurvesFile(v, k) + "\" width=\"" + px(kCurvesSvgWidth) +
             "\" height=\"" + px(kCurvesSvgHeight) + "\" alt=\"" +
             escapeHtml(data.videos[v] + ": " + data.metrics[k].label + " per frame") + "\">";
      s += "</div></details>\n";
    }
  }
  if (!data.roc.empty()) {
    const std::string chart = rocChart(data);
    if (!chart.empty())
      s += "<h2>ROC curves</h2><p>Every pixel of every scored frame: fixated pixels against "
           "the others, over 256 levels (an 8-bit map's values; a map of another depth on its "
           "own range, from its lowest value to its highest)." +
           (data.rocCoverage.empty() ? "" : " " + escapeHtml(data.rocCoverage)) + "</p>\n" + chart +
           "\n";
  }
  if (!data.strips.empty()) {
    // One strip drawn over frames of its video is enough to choose that wording for the whole
    // section.
    bool videoFrames = false;
    for (const ReportStrip& strip : data.strips) videoFrames = videoFrames || strip.videoFrames;
    s += std::string("<h2>Frames</h2><p>Each model's map (heat map, blue low to red high) ") +
         (videoFrames ? "blended half and half over the video's frame"
                      : "over mid-grey (the videos were not given)") +
         "; the fixations as white rings.</p>\n";
    for (size_t v = 0; v < data.strips.size() && v < V; ++v) s += stripHtml(data, v) + "\n";
  }
  // Comes last in the body because the script looks its elements up as soon as it runs.
  s += "<script>" + std::string(kScript) + "</script>\n</body></html>\n";
  return s;
}

std::string formatTableMarkdown(const ReportData& data) {
  std::string s = "| Model |";
  std::string rule = "|---|";
  for (const ReportMetric& metric : data.metrics) {
    s += " " + escapeMarkdown(metric.label) + (metric.lowerIsBetter ? " ↓ |" : " ↑ |");
    rule += "---:|";
  }
  s += "\n" + rule + "\n";
  for (size_t m = 0; m < data.models.size(); ++m) {
    // Markdown has no second table body, so the heading is a row of its own, with empty cells to
    // keep the number of columns.
    if (m == modelRows(data)) {
      s += "| *Baselines* |";
      for (size_t k = 0; k < data.metrics.size(); ++k) s += " |";
      s += "\n";
    }
    s += "| " + escapeMarkdown(data.models[m]) + " |";
    for (size_t k = 0; k < data.metrics.size(); ++k) {
      const ReportEstimate& e = data.summary[m][k];
      std::string cell = std::isnan(e.value) ? "–" : meanPlusMinus(e, "±");
      if (isBest(data, m, k)) cell = "**" + cell + "**";
      s += " " + cell + " |";
    }
    s += "\n";
  }
  // The blank line ends the table; without it the caption would be read as another row.
  return s + "\n" + tableCaption(data) + "\n";
}

// The rules come from the booktabs package, which the document that includes this table must load.
std::string formatTableLatex(const ReportData& data) {
  std::string s =
      "\\begin{tabular}{l" + std::string(data.metrics.size(), 'r') + "}\n\\toprule\nModel";
  for (const ReportMetric& metric : data.metrics)
    s += " & " + escapeLatex(metric.label) +
         (metric.lowerIsBetter ? " $\\downarrow$" : " $\\uparrow$");
  s += " \\\\\n\\midrule\n";
  for (size_t m = 0; m < data.models.size(); ++m) {
    // With baselines alone, m is 0 here and the rule under the header already stands, so a second
    // one is left out.
    if (m == modelRows(data) && m > 0) s += "\\midrule\n";
    s += escapeLatex(data.models[m]);
    for (size_t k = 0; k < data.metrics.size(); ++k) {
      const ReportEstimate& e = data.summary[m][k];
      std::string cell = "--";
      // The whole cell is in math mode, where \pm is valid and \mathbf does the bold; "--" stays
      // outside it.
      if (!std::isnan(e.value))
        cell = isBest(data, m, k) ? "$\\mathbf{" + meanPlusMinus(e, "\\pm") + "}$"
                                  : "$" + meanPlusMinus(e, "\\pm") + "$";
      s += " & " + cell;
    }
    s += " \\\\\n";
  }
  // Escaping must come before the replacements below, or the dollars and backslashes they put in
  // would be escaped themselves.
  std::string caption = escapeLatex(tableCaption(data));
  // These characters of the caption are not ASCII and become math symbols. The search resumes at
  // the replaced spot and still ends, since no replacement contains the character it stands for.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"±", "$\\pm$"}, {"−", "$-$"}, {"·", "$\\cdot$"}, {"√", "$\\surd$"}})
    for (size_t at = caption.find(from); at != std::string::npos; at = caption.find(from, at))
      caption.replace(at, from.size(), to);
  return s + "\\bottomrule\n\\multicolumn{" + std::to_string(data.metrics.size() + 1) +
         "}{l}{\\footnotesize " + caption + "}\n\\end{tabular}\n";
}

// Words only: the intervals are computed by whoever fills in data.summary and must match the
// formula named here. Twelve videos give "t(0.975, 11) · sd / √12"; with fewer than two there is
// no spread to estimate, and n - 1 is not formed.
std::string tableCaption(const ReportData& data) {
  const size_t n = data.videos.size();
  std::string s = n < 2 ? "Mean over the " + std::to_string(n) + (n == 1 ? " video" : " videos") +
                              " (no interval: it needs two videos)"
                        : "Mean over the " + std::to_string(n) +
                              " videos ± half the width of its 95 % t interval (t(0.975, " +
                              std::to_string(n - 1) + ") · sd / √" + std::to_string(n) + ")";
  s += "; bold: the best model of each metric";
  return s + (data.baselines > 0 ? "; baselines below, not ranked." : ".");
}

}  // namespace vistrel

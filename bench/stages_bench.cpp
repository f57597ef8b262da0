// Times each stage of a frame, and whole frames, on real frames of the sample
// clips (Megamind.avi 720 x 528, vtest.avi 768 x 576). Run from the build
// folder: bench/vistrel_bench
#include <benchmark/benchmark.h>

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "colour/cue_rendering.h"
#include "colour/histogram.h"
#include "colour/moments.h"
#include "colour/palette.h"
#include "colour/pipeline.h"
#include "colour/shape_model.h"
#include "cue_blur.h"
#include "cues/faces.h"
#include "cues/motion.h"
#include "evaluation/metric.h"
#include "presentation/composition.h"
#include "presentation/gaze_display.h"
#include "reference/gaze_map_reference.h"
#include "run/frame_recorder.h"
#include "run/frame_steps.h"
#include "run/run_context.h"

namespace vistrel {

namespace {

// Times the stages of a frame one at a time, then the frame as a whole. Input comes from helpers
// that keep what they load: framesOf() decodes a clip on first use and cascades() loads the face
// detectors once. The colour benchmarks that time a single inner stage first fill a
// ColourWorkspace with computeColourStatistics(), then repeat just that stage on its contents.
// Where a benchmark is run per clip, range(0) is the index into this array, which also supplies
// the label.
const char* const kClips[] = {"Megamind.avi", "vtest.avi"};

// Frames 40 and 41 of each clip (a face is in view in Megamind's).
struct Frames {
  cv::Mat previous, current;
};

const Frames& framesOf(int clip) {
  // One slot for each entry of kClips, filled when that clip is first asked for. A third clip
  // would need a larger array here and wider ranges in the registrations below.
  static Frames frames[2];
  Frames& f = frames[clip];
  if (f.current.empty()) {
    cv::VideoCapture cap(std::string(VISTREL_DATA_DIR) + "/" + kClips[clip]);
    cv::Mat im;
    for (int i = 0; i <= 41 && cap.read(im); ++i) {
      // The copy matters because im is the target of the next read: a plain assignment shares its
      // pixels, so previous could end up showing frame 41.
      if (i == 40) f.previous = im.clone();
      if (i == 41) f.current = im.clone();
    }
    // current is set only when i reaches 41, so a clip that ends after frame 40 is refused here
    // too, although previous was filled.
    if (f.current.empty()) {
      std::cerr << "missing " << kClips[clip] << ": run scripts/setup.sh\n";
      std::exit(1);
    }
  }
  return f;
}

// Loads the cascades on the first call and ends the program with the loader's message if that
// fails. The object is static, so the pointer BM_wholeFrame hands to its RunContext stays valid.
FaceCascades& cascades() {
  static FaceCascades c;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    if (!loadFaceCascades(&c, {VISTREL_DATA_DIR}, &error)) {
      std::cerr << error << "\n";
      std::exit(1);
    }
    loaded = true;
  }
  return c;
}

// Gaze samples of three viewers, all falling on frame 41 at 25 fps.
std::vector<POI> gazeSamples() {
  std::vector<POI> list;
  // The first field runs from 1600 to 1655 in steps of 5, while i % 3 cycles the second through
  // 200000, 250000 and 300000, one value per viewer.
  for (int i = 0; i < 12; ++i)
    list.push_back({1600 + 5.0 * i, 200000 + 50000.0 * (i % 3), 300000 + 30000.0 * i, 0});
  // A thirteenth entry whose first field lies far beyond the others. The label of BM_gazeStep
  // counts only the 12 above.
  list.push_back({1e9, 0, 0, 0});
  return list;
}

void BM_calculateHistogram(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  cv::Mat squares;
  // Sized by the longer side, 720 for a 720 x 528 frame, and filled before the loop so that the
  // table's cost is not timed.
  fillSquares(squares, std::max(im.rows, im.cols));
  for (auto _ : state) benchmark::DoNotOptimize(calculateHistogram(im, squares));
  state.SetLabel(kClips[state.range(0)]);
}

void BM_precomputeParameters(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  // Supplies the bins the timed call reads and the palette whose colour count goes into the label.
  computeColourStatistics(im, ws);
  for (auto _ : state) benchmark::DoNotOptimize(precomputeParameters(ws.bins, im.rows * im.cols));
  state.SetLabel(std::string(kClips[state.range(0)]) + ", " +
                 std::to_string(ws.palette.numberOfColors) + " colours");
}

void BM_bilateralFiltering(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  computeColourStatistics(im, ws);
  for (auto _ : state) benchmark::DoNotOptimize(bilateralFiltering(ws.palette, ws.bins));
  state.SetLabel(kClips[state.range(0)]);
}

void BM_calculateProbability(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  computeColourStatistics(im, ws);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        calculateProbability(ws.moments, modelMean(), modelInverseCovariance(), im.cols, im.rows));
  }
  state.SetLabel(kClips[state.range(0)]);
}

void BM_computeGlobalContrast(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  computeColourStatistics(im, ws);
  // Each pass gets its own copy of the contrast map, so whatever the stage does to its argument,
  // the next pass starts from the same values. The copy is part of the measured time.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        computeGlobalContrast(ws.moments.contrast.clone(), ws.palette, ws.bins.histogramIndex));
  }
  state.SetLabel(kClips[state.range(0)]);
}

void BM_computeDistanceFromCenter(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  computeColourStatistics(im, ws);
  // Made once ahead of the loop, since it depends on the frame size alone; BM_computeCentreMask
  // measures its cost separately.
  const cv::Mat gB = computeCentreMask(im.rows, im.cols);
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeDistanceFromCenter(ws.shape.shapeProbability.clone(),
                                                       ws.palette, ws.bins.histogramIndex, gB));
  }
  state.SetLabel(kClips[state.range(0)]);
}

void BM_computeCentreMask(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  for (auto _ : state) benchmark::DoNotOptimize(computeCentreMask(im.rows, im.cols));
  state.SetLabel(std::string(kClips[state.range(0)]) + ", once per frame size");
}

void BM_colourPipeline(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  ColourWorkspace ws;
  cv::Mat contrastMat, gaussianMat;
  // Without this untimed call the first pass would also pay for the mask that later passes reuse.
  runColourPipeline(im, true, ws, contrastMat, gaussianMat);  // builds the cached mask
  for (auto _ : state) runColourPipeline(im, true, ws, contrastMat, gaussianMat);
  state.SetLabel(std::string(kClips[state.range(0)]) + ", both cue maps");
}

void BM_detectFaces(benchmark::State& state) {
  const cv::Mat& im = framesOf(state.range(0)).current;
  for (auto _ : state) benchmark::DoNotOptimize(detectFaces(im, cascades()));
  state.SetLabel(kClips[state.range(0)]);
}

// The 51 x 51 cue blur of a grey frame: the library's call (arg 0) and the
// exact fixed-point form the tool uses (arg 1).
void BM_cueBlur(benchmark::State& state) {
  cv::Mat grey, out;
  // The clip is fixed because range(0) selects the form of the blur here, not a clip.
  cv::cvtColor(framesOf(0).current, grey, cv::COLOR_BGR2GRAY);
  for (auto _ : state) {
    if (state.range(0) == 0)
      cv::GaussianBlur(grey, out, kCueBlur, 0, 0, cv::BORDER_DEFAULT);
    else
      blurCue(grey, out, kCueBlur.width);
    // The result arrives through an output parameter, so its buffer pointer is what keeps the work
    // from being optimised away.
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_detectMotion(benchmark::State& state) {
  const Frames& f = framesOf(state.range(0));
  cv::Mat a, b;
  cv::cvtColor(f.previous, a, cv::COLOR_RGB2GRAY);
  cv::cvtColor(f.current, b, cv::COLOR_RGB2GRAY);
  for (auto _ : state) benchmark::DoNotOptimize(detectMotion(a, b));
  state.SetLabel(kClips[state.range(0)]);
}

// range(0): 1 with gaze data; range(1): 1 for the literal form of the tests.
void BM_gazeStep(benchmark::State& state) {
  const cv::Mat& im = framesOf(0).current;
  cv::Mat SM;
  cv::cvtColor(im, SM, cv::COLOR_BGR2GRAY);
  const bool withGaze = state.range(0) == 1;
  const bool literal = state.range(1) == 1;
  const std::vector<POI> list = gazeSamples();
  Metric M;
  for (auto _ : state) {
    const GazeImages g = literal ? buildGazeImagesLiteral(im, SM, 41, 25, withGaze, list)
                                 : buildGazeImages(im, SM, 41, 25, withGaze, list);
    // Scored on every pass, so the time covers the AUC as well as the drawing of the images, in
    // both forms.
    M.calculateAUC(g.nGT, g.bwSM);
  }
  state.SetLabel(std::string("Megamind.avi, ") + (literal ? "literal form, " : "") +
                 (withGaze ? "12 samples on the frame" : "no gaze"));
}

void BM_composition(benchmark::State& state) {
  const cv::Mat& im = framesOf(0).current;
  cv::Mat SM, imBW;
  cv::cvtColor(im, SM, cv::COLOR_BGR2GRAY);
  cv::cvtColor(im, imBW, cv::COLOR_RGB2GRAY);
  const GazeImages g = buildGazeImages(im, SM, 41, 25, false, {});
  for (auto _ : state) {
    // The clones give every pass unchanged images to compose from, and their cost is included in
    // the time. imBW is the one image passed without a copy.
    DisplayImages d{im.clone(),
                    imBW,
                    SM.clone(),
                    SM.clone(),
                    SM.clone(),
                    SM.clone(),
                    g.SMasHeatmap.clone(),
                    g.heatmapOnImage.clone(),
                    g.bwSM.clone(),
                    g.groundTruth.clone(),
                    g.groundTruthGreen.clone()};
    benchmark::DoNotOptimize(composeOutput(d, "0", {0.25f, 0.25f, 0.25f, 0.25f}));
  }
  state.SetLabel("Megamind.avi, output type 0");
}

// A whole frame as the frame loop runs it (without reading and writing video).
// range(1): 0 default weights, 1 default weights and gaze data, 2 colour cues only.
void BM_wholeFrame(benchmark::State& state) {
  const Frames& f = framesOf(state.range(0));
  Settings s;
  // Nothing here opens this path. The samples come from gazeSamples() in all three variants, and
  // the path is the one setting in which variant 1 differs from variant 0.
  if (state.range(1) == 1) s.csvPath = "gaze/";
  // The commas join the four assignments into one statement, so all of them depend on the if. The
  // weights then add up to 0 + 0 + 0.5 + 0.5 = 1.
  if (state.range(1) == 2)
    s.w_face = 0, s.w_movement = 0, s.w_globalContrast = 0.5f, s.w_gaussianDist = 0.5f;
  Metric M;
  // The settings must be final by this point, because the context and the recorder below are both
  // built from them.
  const RunContext ctx(s, {25, f.current.size(), 270}, gazeSamples(), &cascades(), true);
  FrameRecorder recorder("", hasGazeData(s), M);
  ColourWorkspace colour;
  FrameInput input;
  // Has to agree with gazeSamples(), whose samples are meant for frame 41; with another index
  // variant 1 would no longer time a frame that has gaze on it.
  input.index = 41;
  input.im = f.current;
  cv::cvtColor(f.current, input.imBW, cv::COLOR_RGB2GRAY);
  cv::cvtColor(f.previous, input.prevImBW, cv::COLOR_RGB2GRAY);
  for (auto _ : state) {
    const FrameMaps maps = processFrame(input, ctx, colour);
    recorder.record(input.index, maps, nullptr);
  }
  const char* what[] = {"default weights", "default weights + gaze", "colour cues only"};
  state.SetLabel(std::string(kClips[state.range(0)]) + ", " + what[state.range(1)]);
}

BENCHMARK(BM_calculateHistogram)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_precomputeParameters)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bilateralFiltering)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_calculateProbability)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_computeGlobalContrast)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_computeDistanceFromCenter)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_computeCentreMask)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colourPipeline)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_detectFaces)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cueBlur)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_detectMotion)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
// Crosses gaze off and on with both forms, giving four runs; arguments 1/0 mean gaze data with the
// non-literal form.
BENCHMARK(BM_gazeStep)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_composition)->Unit(benchmark::kMillisecond);
// Two clips by three variants make six runs. CPU time is summed over the whole process, so work on
// other threads is counted too, while elapsed time decides how many iterations are run.
BENCHMARK(BM_wholeFrame)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

}  // namespace vistrel

// Outside the namespace: the program's main must be the global one.
BENCHMARK_MAIN();

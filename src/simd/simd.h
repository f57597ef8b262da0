#pragma once

// The one place that decides which form of a kernel runs. Every kernel with a
// vector form keeps its plain form beside it (the definition: both give the
// same bits), declares a simd::Kernel of the two or three, and calls through
// it. The vector forms live in files of their own (*_sse2.cpp, *_avx2.cpp),
// built with their own flags and only where the build has vector code
// (VISTREL_SIMD on, x86-64); everywhere else only the plain forms exist.
//
// What runs: the widest form a kernel has that this process allows, that is
//   - plain everywhere when the environment says VISTREL_CPU=plain (read
//     once, at the first question), when the build has no vector code, or
//     on a processor other than x86-64;
//   - SSE2 on every x86-64 processor (the architecture's baseline);
//   - AVX2 where the processor has it (one CPU check, made once).
// Includes nothing of the rest of the tool.

// VISTREL_SIMD_X86: whether this build holds the x86-64 vector forms. The
// build defines VISTREL_SIMD=0 for a tree without vector code.
#if defined(__x86_64__) && (!defined(VISTREL_SIMD) || VISTREL_SIMD)
#define VISTREL_SIMD_X86 1
// The address of a vector form where this build has it, null elsewhere.
#define VISTREL_SIMD_FORM(f) (&(f))
#else
#define VISTREL_SIMD_X86 0
#define VISTREL_SIMD_FORM(f) nullptr
#endif

namespace vistrel::simd {

enum class Form { plain = 0, sse2 = 1, avx2 = 2 };

// "plain", "sse2" or "avx2".
const char* name(Form form);

// The widest form any kernel may take in this process.
Form widest();

// A kernel's forms: its plain form, and its SSE2 and AVX2 forms where it has
// them and this build holds them (null otherwise; VISTREL_SIMD_FORM). A
// kernel whose plain form is the library's own call leaves plain null.
template <class Fn>
struct Kernel {
  Fn plain;
  Fn sse2;
  Fn avx2;

  // The form a call runs: the widest one present that widest() allows.
  Form form() const {
    const Form w = widest();
    if (w >= Form::avx2 && avx2 != nullptr) return Form::avx2;
    if (w >= Form::sse2 && sse2 != nullptr) return Form::sse2;
    return Form::plain;
  }
  // The function of that form.
  Fn chosen() const {
    switch (form()) {
      case Form::avx2:
        return avx2;
      case Form::sse2:
        return sse2;
      default:
        return plain;
    }
  }
};

// What a kernel runs now, for the test that proves each choice: its name,
// the widest form it has in this build, and the form of the function its
// calls take (found by address, so that a swapped choice shows).
struct Choice {
  const char* kernel;
  Form widestForm;
  Form runs;
};
template <class Fn>
Choice choiceOf(const char* kernel, const Kernel<Fn>& k) {
  const Form widestForm = k.avx2 != nullptr   ? Form::avx2
                          : k.sse2 != nullptr ? Form::sse2
                                              : Form::plain;
  const Fn c = k.chosen();
  const Form runs = k.avx2 != nullptr && c == k.avx2   ? Form::avx2
                    : k.sse2 != nullptr && c == k.sse2 ? Form::sse2
                                                       : Form::plain;
  return Choice{kernel, widestForm, runs};
}

// For tests and benchmarks:
// What the processor offers (the CPU check's answer, or what a test makes it
// say) and whether the plain forms are forced (VISTREL_CPU=plain, or a test).
// The widest form is the processor's unless forced plain or the build has no
// vector code.
struct Setting {
  Form processor;
  bool plainForced;
};
// The setting read from this processor and the environment.
Setting detected();
// The setting of a processor offering the given form with VISTREL_CPU set to
// vistrelCpu (null: unset): only "plain" forces the plain forms.
Setting settingFrom(Form processor, const char* vistrelCpu);
// The setting in force now.
Setting current();
// Makes the whole process run as under the given setting (a processor may
// be claimed wider than it is only to ask which form would run, never to
// run one); restoreDetected() returns to the detected one.
void setCurrent(const Setting& setting);
void restoreDetected();
// Forces the plain forms (or lifts that), keeping the processor's answer.
void forcePlain(bool plain);

}  // namespace vistrel::simd

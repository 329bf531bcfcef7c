// The form decoder with its block decoder chosen by the caller, for the
// tests, fuzzers and benchmarks that pin each one; the program itself uses
// form.hpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/protocol/form.hpp"

namespace vintrale::http {

// Which decoder reads a value's escapes. Both give the same results; the
// choice only exists so that tests and benchmarks can pin each of them.
enum class FormKernel {
  kFastest,  // the AVX2 group decoder (form_groups.hpp) ahead of the
             // block decoder, where this processor has AVX2
  kBlocks    // the block decoder alone: 64 bytes a step on SSE2 masks,
             // bytewise without SSE2
};

// formValue with the given decoder.
std::string formValue(std::string_view body, std::string_view name, FormKernel kernel);

}  // namespace vintrale::http

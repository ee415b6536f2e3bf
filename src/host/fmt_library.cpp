// The compiled part of {fmt}, built once into the program. Every other file includes {fmt}'s
// headers without FMT_HEADER_ONLY, so the formatting engine (argument parsing, padding, integer
// and floating-point writers) is compiled here once instead of in every file that formats text,
// which at -O3 had doubled the compile time of most files. Debian ships {fmt} as a shared library
// only, which the program does not load (see CMakeLists.txt), so this file takes the place of
// {fmt}'s own format.cc: its implementation header and the explicit instantiations the other
// headers declare.
#include <fmt/format-inl.h>

static_assert(FMT_VERSION / 10000 == 9,
              "the instantiations below are those {fmt} 9 declares; check them for this version");

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view,
                                 basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);

}  // namespace detail
FMT_END_NAMESPACE

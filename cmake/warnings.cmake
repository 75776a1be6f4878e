# pellwick_warnings(target): the project's warning set; errors when PELLWICK_WERROR is on.
# GCC 12's middle-end diagnostics (-Wrestrict, -Wstringop-*, -Warray-bounds) fire falsely on
# standard containers at -O2/-O3 (e.g. GCC bug 105329); they stay warnings so that release
# builds of correct code do not fail. Every other warning is an error.
function(pellwick_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
    $<$<BOOL:${PELLWICK_WERROR}>:-Werror>
    $<$<AND:$<BOOL:${PELLWICK_WERROR}>,$<CXX_COMPILER_ID:GNU>>:-Wno-error=restrict
      -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=array-bounds>)
endfunction()

# pellwick_warnings(target): the project's warning set; errors when PELLWICK_WERROR is on.
# -Wrestrict stays a warning only: GCC 12 reports it falsely for std::string concatenation at
# -O2/-O3 (GCC bug 105329), which would break release builds of correct code.
function(pellwick_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
    $<$<BOOL:${PELLWICK_WERROR}>:-Werror>
    $<$<AND:$<BOOL:${PELLWICK_WERROR}>,$<CXX_COMPILER_ID:GNU>>:-Wno-error=restrict>)
endfunction()

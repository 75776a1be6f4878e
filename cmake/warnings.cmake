# pellwick_warnings(target): the project's warning set; errors when PELLWICK_WERROR is on.
function(pellwick_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
    $<$<BOOL:${PELLWICK_WERROR}>:-Werror>)
endfunction()

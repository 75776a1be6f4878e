# pellwick_embed_assets(<target> <folder> [DEPENDS <targets>...] [ALLOW_MISSING])
#
# Compresses every file under <folder> with Brotli, at build time, into a generated C++ source
# that is added to <target> and defines pellwick::shell::embedded_assets(). The folder is read
# on every build (the page's build writes it), but the source is rewritten only when a file was
# added, removed or changed. DEPENDS names the targets that produce the folder. ALLOW_MISSING
# embeds an empty table when the folder does not exist.
function(pellwick_embed_assets target folder)
  cmake_parse_arguments(E "ALLOW_MISSING" "" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_assets.cpp")
  set(flags)
  if(E_ALLOW_MISSING)
    set(flags --allow-missing)
  endif()
  add_custom_target(${target}_assets
    COMMAND pellwick_embed_tool "${folder}" "${out}" ${flags}
    BYPRODUCTS "${out}"
    COMMENT "Embedding ${folder}"
    VERBATIM)
  foreach(dep IN LISTS E_DEPENDS)
    # The producing target may be defined later in the tree; link it once everything is read.
    # DEFER keeps its arguments unexpanded until the call, when this function's variables are
    # gone: expand them now through EVAL.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] \
CALL _pellwick_embed_depend [[${target}_assets]] [[${dep}]])")
  endforeach()
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE pellwick_shell_assets)
  add_dependencies(${target} ${target}_assets)
endfunction()

function(_pellwick_embed_depend assets_target dep)
  if(TARGET ${dep})
    add_dependencies(${assets_target} ${dep})
  else()
    message(WARNING "pellwick_embed_assets: no target ${dep}; embedding the folder as it is")
  endif()
endfunction()

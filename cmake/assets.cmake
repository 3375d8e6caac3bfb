# quarn_asset_table(<target> <folder> [DEPENDS <targets>...])
# Makes the static library <target> holding every file below <folder> as a
# Brotli stream in a static exact-match map, reached through
# `quarn::shell::AssetTable embedded_assets()` (shell/embedded_assets.h).
# The packer runs on every build but rewrites nothing when no file changed.
function(quarn_asset_table target folder)
  cmake_parse_arguments(A "" "" "DEPENDS" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin)
  add_custom_target(${target}_pack
    COMMAND quarn_asset_pack ${folder} ${out_cpp} ${out_bin} embedded_assets
    BYPRODUCTS ${out_cpp} ${out_bin}
    COMMENT "Packing the page's files from ${folder}"
    VERBATIM)
  add_dependencies(${target}_pack quarn_asset_pack ${A_DEPENDS})
  add_library(${target} STATIC ${out_cpp})
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_bin} SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${target} PUBLIC quarn_shell)
  add_dependencies(${target} ${target}_pack)
endfunction()

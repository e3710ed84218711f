# The boot code a restored drive's MBR gets when it has none (written by make_bootcode.py).
q_embed(FILES ${CMAKE_SOURCE_DIR}/engine/restore/__bootload.mbr.13.com)
if(TARGET engine_restore_tests)
  add_dependencies(engine_restore_tests qembed)
  # The tests grow ext volumes through the outside resizer's stand-in (made in tools/,
  # which is configured later; the dependency is resolved when the build is generated).
  if(EXISTS ${CMAKE_SOURCE_DIR}/tools/resize2fs/CMakeLists.txt)
    add_dependencies(engine_restore_tests resize2fs_standin)
  endif()
endif()

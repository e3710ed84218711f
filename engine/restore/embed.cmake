# The boot code a restored drive's MBR gets when it has none (written by make_bootcode.py).
q_embed(FILES ${CMAKE_SOURCE_DIR}/engine/restore/__bootload.mbr.13.com)
if(TARGET engine_restore_tests)
  add_dependencies(engine_restore_tests qembed)
endif()

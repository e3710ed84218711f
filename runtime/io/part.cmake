# The archive of embedded files: the folder "emb" beside the programs in bin/, which
# EmbFile reads at run time. Any folder adds its files with
#   q_embed(FILES a.gif b.txt ...)                       files of the source tree
#   q_embed(FILES ${CMAKE_CURRENT_BINARY_DIR}/gen.txt DEPENDS gen_target)
#                                                        generated files, after their target
# Relative names are taken from the calling folder. Each file keeps its own name in the
# archive, so names must be unique across the tree (checked at configure time). The
# target qembed builds the whole archive; it is part of ALL, and programs or tests that
# read embedded files at run time may add_dependencies(<target> qembed).
set(Q_EMB_DIR ${CMAKE_BINARY_DIR}/bin/emb CACHE INTERNAL "Folder of the embedded-file archive")
add_custom_target(qembed ALL)
set_property(GLOBAL PROPERTY Q_EMBED_NAMES "")
set_property(GLOBAL PROPERTY Q_EMBED_COUNT 0)

function(q_embed)
  cmake_parse_arguments(A "" "" "FILES;DEPENDS" ${ARGN})
  if(NOT A_FILES)
    message(FATAL_ERROR "q_embed: no FILES given")
  endif()
  get_property(names GLOBAL PROPERTY Q_EMBED_NAMES)
  get_property(count GLOBAL PROPERTY Q_EMBED_COUNT)
  set(outputs)
  foreach(f ${A_FILES})
    get_filename_component(src ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${src} NAME)
    if(name IN_LIST names)
      message(FATAL_ERROR "q_embed: two embedded files are named ${name} (second: ${src})")
    endif()
    list(APPEND names ${name})
    add_custom_command(OUTPUT ${Q_EMB_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${Q_EMB_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${Q_EMB_DIR}/${name}
      DEPENDS ${src} ${A_DEPENDS}
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND outputs ${Q_EMB_DIR}/${name})
  endforeach()
  math(EXPR count "${count} + 1")
  add_custom_target(qembed_${count} DEPENDS ${outputs})
  foreach(d ${A_DEPENDS})
    if(TARGET ${d})
      add_dependencies(qembed_${count} ${d})
    endif()
  endforeach()
  add_dependencies(qembed qembed_${count})
  set_property(GLOBAL PROPERTY Q_EMBED_NAMES "${names}")
  set_property(GLOBAL PROPERTY Q_EMBED_COUNT ${count})
endfunction()

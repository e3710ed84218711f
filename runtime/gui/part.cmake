# The window toolkit: links SDL2 (the window on screen), giflib (images) and libpng
# (screenshots) into the runtime library; converts the system's public-domain
# misc-fixed bitmap fonts into the toolkit's font files with a build tool of ours, and
# embeds them with the keyboard layouts.
set(GUI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/gui)

find_package(SDL2 REQUIRED)
find_package(GIF REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(qruntime PRIVATE SDL2::SDL2 GIF::GIF PNG::PNG)

add_executable(fontconv ${GUI_DIR}/tools/FontConv.cpp)
target_link_libraries(fontconv PRIVATE ZLIB::ZLIB)

# Toolkit font name, source font of the system (package xfonts-base).
set(GUI_FONT_SOURCE_DIR /usr/share/fonts/X11/misc)
set(GUI_FONTS vtr_n7 6x13 vtr_b7 6x13B vtr_b13 9x18B)
set(GUI_FONT_FILES)
while(GUI_FONTS)
  list(POP_FRONT GUI_FONTS name source)
  set(src ${GUI_FONT_SOURCE_DIR}/${source}.pcf.gz)
  if(NOT EXISTS ${src})
    message(FATAL_ERROR "The font ${src} is missing: install the package xfonts-base")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gui/fonts/${name}.fnt)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gui/fonts
    COMMAND fontconv ${src} ${out}
    DEPENDS fontconv ${src}
    COMMENT "Converting font ${name}"
    VERBATIM)
  list(APPEND GUI_FONT_FILES ${out})
endwhile()
add_custom_target(gui_fonts DEPENDS ${GUI_FONT_FILES})
q_embed(FILES ${GUI_FONT_FILES} DEPENDS gui_fonts)

file(GLOB GUI_KEYMAPS CONFIGURE_DEPENDS ${GUI_DIR}/keymaps/*.klayout)
q_embed(FILES ${GUI_KEYMAPS})

# A program of the tests: its main returns while the toolkit runs on.
add_executable(gui_returning_main ${GUI_DIR}/tests/helpers/ReturningMain.cpp)
target_link_libraries(gui_returning_main PRIVATE qruntime)

# The test program is made after this file is read: hook it up at the end of the folder.
function(gui_hook_tests)
  if(TARGET runtime_gui_tests)
    target_link_libraries(runtime_gui_tests PRIVATE GIF::GIF PNG::PNG)
    add_dependencies(runtime_gui_tests qembed gui_returning_main fontconv)
  endif()
endfunction()
cmake_language(DEFER CALL gui_hook_tests)

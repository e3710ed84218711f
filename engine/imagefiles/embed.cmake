# The decoration files every image directory gets a copy of.
q_embed(FILES ${CMAKE_SOURCE_DIR}/engine/imagefiles/__desktop.ini ${CMAKE_SOURCE_DIR}/engine/imagefiles/__vantora.ico)
# The tests copy them into image folders.
if(TARGET engine_imagefiles_tests)
  add_dependencies(engine_imagefiles_tests qembed)
endif()

# The decoration files every image directory gets a copy of.
q_embed(FILES ${CMAKE_SOURCE_DIR}/engine/imagefiles/__desktop.ini ${CMAKE_SOURCE_DIR}/engine/imagefiles/__vantora.ico)

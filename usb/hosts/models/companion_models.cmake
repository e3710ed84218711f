# Models of the full-speed host controllers and of the devices on their wire.
add_library(usbhost_companion_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UsbWireDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModelBusMaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OhciModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UhciModel.cpp)
target_link_libraries(usbhost_companion_models PUBLIC qruntime)

# Models of the full-speed host controllers and of the devices on their wire.
add_library(usbhost_companion_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ModelBusMaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OhciModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UhciModel.cpp)
target_link_libraries(usbhost_companion_models PUBLIC usbhost_models qruntime)

# The class driver the controller tests name in their usb.inf.
add_library(usb_companion_test_driver SHARED ${CMAKE_CURRENT_LIST_DIR}/CompanionDriver.cpp)
target_link_libraries(usb_companion_test_driver PRIVATE qruntime)

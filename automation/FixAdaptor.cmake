# The adaptor generator leaves the body of a method with two results empty; make
# it call the object's own slot, which fills both.
file(READ "${FILE}" text)
string(REPLACE "//return static_cast<YourObjectType *>(parent())->"
               "return static_cast<CCoExpose *>(parent())->" text "${text}")
file(WRITE "${FILE}" "${text}")

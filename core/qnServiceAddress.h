#pragma once

namespace qn {

// Kept for the units that name it; nothing reads it.
class TqnServices {
  public:
    enum class TMyEnum { myValue1, myValue2, myValue3, myValue4 };
};

} // namespace qn

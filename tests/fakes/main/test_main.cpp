// The main of every test program: GoogleTest's, after telling the outbound-call gate that a
// test framework runs this process, so no test reaches the vendor's services by accident.
#include <gtest/gtest.h>

#include "app/host/phonehome.h"

int main(int argc, char** argv) {
  corvale::phonehome::mark_test_framework();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

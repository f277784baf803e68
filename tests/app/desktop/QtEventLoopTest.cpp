// The service's loop under the windows, over the loops' contract.
#include "app/desktop/QtEventLoop.h"
#include "tests/app/service/EventLoopContract.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, TQtEventLoop);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

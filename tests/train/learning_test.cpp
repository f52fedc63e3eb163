// A real learning check: an Expert learns a smooth function of three inputs from a workbook and
// asks rows it never saw.
#include "engine/meatask.h"
#include "train/trainfix.h"

namespace {

using traintest::Trained;

double target(double a, double b, double c)
{
    return 0.5 + 0.3 * std::sin(2.0 * a) * b - 0.2 * c * c;
}

TEST_F(Trained, LearnsASmoothFunctionAndAsksHeldOutRows)
{
    make_expert(3, 6, 1);
    // 64 training rows on a 4 x 4 x 4 grid, then min/max rows; 10 held-out rows between the grid points.
    rows(1, 64, [](int r) {
        double a = (r % 4) / 3.0, b = (r / 4 % 4) / 3.0, c = (r / 16) / 3.0;
        return std::vector<double>{a, b, c, target(a, b, c)};
    }, {0, 0, 0, 0}, {1, 1, 1, 1});
    const int ask_row = 70, held_out = 10;
    for (int r = 0; r < held_out; r++) {
        double a = 0.05 + 0.09 * r, b = 0.9 - 0.08 * r, c = 0.13 + 0.07 * r;
        put(ask_row + r, 1, a);
        put(ask_row + r, 2, b);
        put(ask_row + r, 3, c);
    }
    train_on("R1C1:R66C4");
    G_TRAINPARSTRUCT.stop_cycles = 2000;
    G_TRAINPARSTRUCT.stop_error = 4.0f;
    G_TRAINPARSTRUCT.auto_learn = 1;
    G_TRAINPARSTRUCT.learning_rate = 0.1f;
    int16_t interrupted = 0;
    ASSERT_EQ(CALL_TRAIN(&interrupted, 0, 2), 1) << boxes();
    EXPECT_LT(G_NETSIZES_STRUCT.train_error, 5.0f) << "after " << G_NETSIZES_STRUCT.cycles << " cycles";

    ask_on("R70C1:R79C4", KV_ASK_STANDARD);
    ASSERT_EQ(DOASK(), 1) << boxes();
    double worst = 0;
    for (int r = 0; r < held_out; r++) {
        double a = number_at(ask_row + r, 1), b = number_at(ask_row + r, 2), c = number_at(ask_row + r, 3);
        double asked = number_at(ask_row + r, 4);
        ASSERT_FALSE(std::isnan(asked)) << "row " << ask_row + r;
        worst = std::max(worst, std::fabs(asked - target(a, b, c)));
    }
    // The held-out targets span about 0.16; each asked output is within 0.025 of its target.
    EXPECT_LT(worst, 0.025);
    EXPECT_EQ(boxes(), "");
}

} // namespace

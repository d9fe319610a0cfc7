/* Game-port access: the goggle button and the sensor as the BIOS joystick service
   hands them over, decoded without scaling or checks. */
#include "tests/sim_fixture.h"

#include "sensor/sensor.h"

namespace {

class Game_Port : public Sim_Test {};

struct Position_Case {
    const char *Sensor; /* the value as the scenario sets the 16-bit count */
    int16_t Reading;
};

TEST_F(Game_Port, Positions_Are_Whole_Signed_Counts)
{
    const Position_Case Cases[] = {
        {"199", 199},        /* AX = 00C7h */
        {"65535", -1},       /* AX = FFFFh */
        {"-1", -1},
        {"32768", -32768},   /* AX = 8000h */
        {"32767", 32767},
        {"0", 0},
        {"1000", 1000},
        {"40000", -25536},
    };
    for (const Position_Case &C : Cases) {
        Power_On(std::string("at 0 sensor ") + C.Sensor + "\nlimit 10\n");
        Positions Read = {{11, 22, 33, 44}};
        EXPECT_EQ(Call([&] { Read_Positions(&Read); }), -1);
        EXPECT_EQ(Read.Value[0], C.Reading) << "sensor " << C.Sensor;
        /* The virtual BIOS gives BX = CX = DX = 0: all four registers are taken. */
        EXPECT_EQ(Read.Value[1], 0);
        EXPECT_EQ(Read.Value[2], 0);
        EXPECT_EQ(Read.Value[3], 0);
    }
}

TEST_F(Game_Port, Every_Position_Read_Asks_The_Bios_Anew)
{
    Power_On("at 0 sensor 5 6 7\nlimit 10\n");
    int16_t Seen[4] = {};
    EXPECT_EQ(Call([&] {
        for (int I = 0; I < 4; I++) {
            Positions Read;
            Read_Positions(&Read);
            Seen[I] = Read.Value[0];
        }
    }), -1);
    EXPECT_EQ(Seen[0], 5);
    EXPECT_EQ(Seen[1], 6);
    EXPECT_EQ(Seen[2], 7);
    EXPECT_EQ(Seen[3], 5);
    /* One position read costs its 1000 microseconds and nothing more. */
    EXPECT_EQ(Sim_Now_Us(), 4000u);
}

TEST_F(Game_Port, Buttons_Are_The_Inverted_High_Bits_Of_Al)
{
    /* Released, the virtual BIOS answers AL = F0h: all four flags 0. Held, AL = E0h:
       joystick A button 1 alone. A call without AH = 84h and DX = 0 would not be
       answered and would read as all four pressed. */
    Power_On("at 1 button down\nat 2 button up\nlimit 10\n");
    Button_Flags Before, Held, After;
    EXPECT_EQ(Call([&] {
        Read_Buttons(&Before);
        Wait_Ms(1500);
        Read_Buttons(&Held);
        Wait_Ms(1000);
        Read_Buttons(&After);
    }), -1);
    const uint8_t Released[4] = {0, 0, 0, 0};
    const uint8_t Goggle_Only[4] = {1, 0, 0, 0};
    for (int I = 0; I < 4; I++) {
        EXPECT_EQ(Before.Pressed[I], Released[I]) << "flag " << I;
        EXPECT_EQ(Held.Pressed[I], Goggle_Only[I]) << "flag " << I;
        EXPECT_EQ(After.Pressed[I], Released[I]) << "flag " << I;
    }
}

struct Switch_Case {
    uint8_t Al;
    uint8_t Pressed[4];
};

TEST_F(Game_Port, Each_Flag_Is_One_Inverted_Bit_Of_Al_Whatever_The_Carry)
{
    const Switch_Case Cases[] = {
        {0xF0, {0, 0, 0, 0}}, {0xEF, {1, 0, 0, 0}}, {0xE0, {1, 0, 0, 0}}, {0x00, {1, 1, 1, 1}},
        {0xFF, {0, 0, 0, 0}}, {0x0F, {1, 1, 1, 1}}, {0xDF, {0, 1, 0, 0}}, {0xB0, {0, 0, 1, 0}},
        {0x70, {0, 0, 0, 1}}, {0xA5, {1, 0, 1, 0}},
    };
    for (bool Carry : {false, true})
        for (const Switch_Case &C : Cases) {
            Power_On("limit 10\n");
            Sim_Set_Joystick_Answer(true, C.Al, Carry);
            Button_Flags Flags = {{9, 9, 9, 9}};
            EXPECT_EQ(Call([&Flags] { Read_Buttons(&Flags); }), -1);
            for (int I = 0; I < 4; I++)
                EXPECT_EQ(Flags.Pressed[I], C.Pressed[I])
                    << "AL " << std::hex << (int)C.Al << " carry " << Carry << " flag " << I;
        }
}

TEST_F(Game_Port, A_Position_Read_With_Carry_Set_Is_Decoded_All_The_Same)
{
    Power_On("at 0 sensor 32768\nlimit 10\n");
    Sim_Set_Joystick_Answer(true, 0xF0, true);
    Positions Read = {{1, 2, 3, 4}};
    EXPECT_EQ(Call([&Read] { Read_Positions(&Read); }), -1);
    EXPECT_EQ(Read.Value[0], -32768);
    EXPECT_EQ(Read.Value[1], 0);
}

TEST_F(Game_Port, A_Short_Press_Is_Seen_By_The_First_Read_After_It)
{
    /* The press lasts 0.1 s but nobody reads the button until 5 s: the first read
       still finds it held, the next one released. */
    Power_On("at 1 button press\nlimit 10\n");
    Button_Flags First, Second;
    EXPECT_EQ(Call([&] {
        Wait_Ms(5000);
        Read_Buttons(&First);
        Read_Buttons(&Second);
    }), -1);
    EXPECT_EQ(First.Pressed[0], 1);
    EXPECT_EQ(Second.Pressed[0], 0);
}

} // namespace

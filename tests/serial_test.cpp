/* Serial port discovery from the BIOS data area and the ROM signature scan, as one
   table of machines, and the exit step that only hands over. */
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "serial/serial.h"
#include "tests/sim_fixture.h"

namespace {

// Fixture with no members of its own: each case gets Sim_Test's private directory and power-on
// handling.
class Serial_Service : public Sim_Test {};

// A string placed byte by byte into segment F000 from Offset on; its terminating zero is not
// written, so the bytes after it keep what power-on left.
struct Rom_Text {
    uint16_t Offset;
    const char *Text;
};

// One machine: what the BIOS data area and the ROM hold before Init_Serial_Service runs, and what
// it must leave in Port_Table[1..8], Available_Ports and Port_Kind.
struct Discovery_Case {
    const char *What;
    // Word written to 0040:0010; its bits 9 to 11 give the port count, so 0xF1FF reads as 0 ports
    // and 0xF5FF as 2, the same as 0x0400.
    uint16_t Equipment;
    std::vector<uint16_t> Bases; /* words at 0040:0000, 0040:0002, ... */
    std::vector<Rom_Text> Rom;
    std::vector<Port_Entry> Expected; /* entries 1..8 */
    uint16_t Available;
    uint8_t Kind;
};

// An entry with no port, base and IRQ both 0.
const Port_Entry None = {0, 0};
const std::vector<uint16_t> Four_Bases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const std::vector<Port_Entry> Two_Found = {{0x3F8, 4}, {0x2F8, 3}, None, None, None, None, None, None};
const std::vector<Port_Entry> Nothing = {None, None, None, None, None, None, None, None};
// Bit K stands for port K, so ports 1 and 2 give 0x0002 | 0x0004.
const uint16_t Ports_1_2 = 0x0006;

// With 0x0E00 seven of the eight bases are taken, each IRQ being its base's high byte plus one
// kept to 8 bits: 0x03 gives 4, 0xFF gives 0, 0x12 gives 0x13. A signature is found starting at
// 0x2000 or 0x27F4 but not at 0x1FFF or 0x27F5, only in its exact case, and a partial match
// running straight into it hides it, while one odd byte between them does not.
const Discovery_Case Cases[] = {
    {"no serial port", 0x0000, Four_Bases, {}, Nothing, 0, Standard_Uart},
    {"other equipment bits only", 0xF1FF, Four_Bases, {}, Nothing, 0, Standard_Uart},
    {"two ports", 0x0400, Four_Bases, {}, Two_Found, Ports_1_2, Standard_Uart},
    {"two ports among other bits", 0xF5FF, Four_Bases, {}, Two_Found, Ports_1_2, Standard_Uart},
    {"seven ports, IRQ from the high byte in 8 bits", 0x0E00,
     {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x0000, 0xFF10, 0x1234, 0x4444},
     {},
     {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x0000, 1}, {0xFF10, 0}, {0x1234, 0x13}, None},
     0x00FE,
     Standard_Uart},
    {"signature: port 3 added, entry 4 is entry 2", 0x0800, Four_Bases, {{0x2000, "GENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2F8, 3}, None, None, None, None}, 0x001E, Signature_Controller},
    {"signature with no port reported", 0x0000, Four_Bases, {{0x2345, "GENERAL/One"}},
     Nothing, 0x0008, Signature_Controller},
    {"signature with two ports", 0x0400, Four_Bases, {{0x2345, "GENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, None, {0x2F8, 3}, None, None, None, None}, 0x000E, Signature_Controller},
    {"signature starting at 27F4", 0x0400, Four_Bases, {{0x27F4, "GENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, None, {0x2F8, 3}, None, None, None, None}, 0x000E, Signature_Controller},
    {"signature starting at 27F5", 0x0400, Four_Bases, {{0x27F5, "GENERAL/One"}}, Two_Found, Ports_1_2,
     Standard_Uart},
    {"signature ending just past the window", 0x0400, Four_Bases, {{0x27F6, "GENERAL/One"}}, Two_Found,
     Ports_1_2, Standard_Uart},
    {"signature starting before the window", 0x0400, Four_Bases, {{0x1FFF, "GENERAL/One"}}, Two_Found,
     Ports_1_2, Standard_Uart},
    {"signature starting at 1FF5", 0x0400, Four_Bases, {{0x1FF5, "GENERAL/One"}}, Two_Found, Ports_1_2,
     Standard_Uart},
    {"G right before the signature hides it", 0x0400, Four_Bases, {{0x2100, "GGENERAL/One"}}, Two_Found,
     Ports_1_2, Standard_Uart},
    {"GE right before the signature hides it", 0x0400, Four_Bases, {{0x2100, "GEGENERAL/One"}}, Two_Found,
     Ports_1_2, Standard_Uart},
    {"a longer partial match right before hides it", 0x0400, Four_Bases, {{0x2100, "GENERAL/OnGENERAL/One"}},
     Two_Found, Ports_1_2, Standard_Uart},
    {"G and another byte before do not hide it", 0x0400, Four_Bases, {{0x2100, "GXGENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, None, {0x2F8, 3}, None, None, None, None}, 0x000E, Signature_Controller},
    {"GE and another byte before do not hide it", 0x0400, Four_Bases, {{0x2100, "GE GENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, None, {0x2F8, 3}, None, None, None, None}, 0x000E, Signature_Controller},
    {"a hidden copy, then a whole one", 0x0400, Four_Bases,
     {{0x2100, "GGENERAL/One"}, {0x2200, "GENERAL/One"}},
     {{0x3F8, 4}, {0x2F8, 3}, None, {0x2F8, 3}, None, None, None, None}, 0x000E, Signature_Controller},
    {"the comparison is case-sensitive", 0x0400, Four_Bases, {{0x2100, "GENERAL/ONE"}, {0x2200, "general/one"}},
     Two_Found, Ports_1_2, Standard_Uart},
    {"a partial match at the window's end", 0x0400, Four_Bases, {{0x27F8, "GENERAL/"}}, Two_Found, Ports_1_2,
     Standard_Uart},
};

TEST_F(Serial_Service, Discovery_From_The_Equipment_Word_And_The_Rom_Signature)
{
    // Each case powers on afresh, so the ROM text and BIOS words of one row never reach the next.
    for (const Discovery_Case &C : Cases) {
        Power_On("");
        Sim_Set_Word(0x0040, 0x0010, C.Equipment);
        for (size_t I = 0; I < C.Bases.size(); I++)
            Sim_Set_Word(0x0040, (uint16_t)(2 * I), C.Bases[I]);
        for (const Rom_Text &T : C.Rom)
            for (size_t I = 0; T.Text[I]; I++)
                Sim_Set_Byte(0xF000, (uint16_t)(T.Offset + I), (uint8_t)T.Text[I]);
        /* What an earlier run left must not show through. */
        Port_Open = 1;
        // Every entry, index 0 included, is filled with 0xAAAA so that an entry the service leaves
        // unwritten cannot pass for None.
        for (Port_Entry &E : Port_Table)
            E = {0xAAAA, 0xAA};
        Available_Ports = 0xFFFF;
        Port_Kind = 7;
        // -1 means the service returned instead of ending the program; ASSERT stops the whole
        // table at the first machine that fails this.
        ASSERT_EQ(Sim_Call(Init_Serial_Service), -1) << C.What;
        // Expected holds entries 1 to 8 at indexes 0 to 7, hence K - 1.
        for (int K = 1; K <= 8; K++) {
            EXPECT_EQ(Port_Table[K].Base, C.Expected[K - 1].Base) << C.What << ", port " << K;
            EXPECT_EQ(Port_Table[K].Irq, C.Expected[K - 1].Irq) << C.What << ", port " << K;
        }
        EXPECT_EQ(Available_Ports, C.Available) << C.What;
        EXPECT_EQ(Port_Kind, C.Kind) << C.What;
        EXPECT_EQ(Port_Open, 0) << C.What;
        // Find_Rom_Signature is asked again after the run, and its answer must agree with the kind
        // the service chose.
        EXPECT_EQ(Find_Rom_Signature() != 0, C.Kind == Signature_Controller) << C.What;
    }
}

Exit_Step Probe_Saved;
int Probe_Runs;

// Sits in the exit chain below the serial step: counting its run proves the hand-over, and
// restoring Probe_Saved puts the chain back as it was before the test registered this step.
void Probe_Step(void)
{
    Probe_Runs++;
    Exit_Chain = Probe_Saved;
}

TEST_F(Serial_Service, The_Exit_Step_Changes_Nothing_And_Hands_Over)
{
    Power_On("");
    Sim_Set_Word(0x0040, 0x0010, 0x0400);
    Sim_Set_Word(0x0040, 0x0000, 0x3F8);
    Sim_Set_Word(0x0040, 0x0002, 0x2F8);
    static Far_Address Vectors_Before[256];
    for (int I = 0; I < 256; I++)
        Vectors_Before[I] = Get_Vector((uint8_t)I);
    Probe_Runs = 0;
    // The body registers Probe_Step first, then lets Init_Serial_Service put its own step on top;
    // if the head is not Serial_Exit the body returns, Sim_Call gives -1 and the expectation of 0
    // fails. Otherwise End_Program(0) runs the chain from Serial_Exit down.
    EXPECT_EQ(Sim_Call([] {
                  Probe_Saved = Exit_Chain;
                  Exit_Chain = Probe_Step;
                  Init_Serial_Service();
                  if (Exit_Chain != Serial_Exit)
                      return;
                  End_Program(0);
              }),
              0);
    EXPECT_EQ(Probe_Runs, 1) << "the step registered before runs after it";
    EXPECT_EQ(Exit_Chain, nullptr);
    EXPECT_EQ(Sim_Port_Write_Count(), 0u) << "no port is written";
    for (int I = 0; I < 256; I++)
        EXPECT_EQ(Get_Vector((uint8_t)I), Vectors_Before[I]) << "vector " << I;
    EXPECT_EQ(Port_Table[1].Base, 0x3F8);
    EXPECT_EQ(Port_Table[2].Base, 0x2F8);
    // The trace holds only the exit, so the exit step wrote no screen line, tone or port.
    EXPECT_EQ(Sim_Trace_Text(), "0.000000 exit 0\n");
}

} // namespace

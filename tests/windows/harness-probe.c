/* The Wine harness's check of itself, before any of the project's programs run: that COM1 reaches
 * the virtual reader-writer, that a console command written to VELMORA_SIM_CONSOLE reaches its
 * console, and that the prefix's audio device plays a WAV file through the media control
 * interface. Built with the cross compiler by the harness alone.
 *   harness-probe com      capability query on COM1, then a card laid through the console is read
 *   harness-probe sound F  plays the WAV file F to its end
 * Exit status 0 when everything answered as it should; the reason otherwise. */
#include <windows.h>

#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned Crc16CcittFalse(const unsigned char* bytes, size_t count) {
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= (unsigned)bytes[i] << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
            crc &= 0xFFFF;
        }
    }
    return crc;
}

/* Sends one request with no data and reads its answer; returns the answer's length, -1 on failure.
 */
static int Exchange(HANDLE port, unsigned char command, unsigned char* answer, DWORD capacity) {
    unsigned char request[5] = {0xA5, 0x01, command, 0, 0};
    unsigned crc = Crc16CcittFalse(request + 1, 2);
    request[3] = (unsigned char)(crc >> 8);
    request[4] = (unsigned char)(crc & 0xFF);
    DWORD written = 0;
    if (!WriteFile(port, request, sizeof request, &written, NULL) || written != sizeof request) {
        fprintf(stderr, "probe: WriteFile on COM1 failed (%lu)\n", GetLastError());
        return -1;
    }
    DWORD got = 0;
    DWORD total = 0;
    /* The header first, then the rest the length byte announces. */
    while (total < 2 && ReadFile(port, answer + total, 2 - total, &got, NULL) && got > 0) {
        total += got;
    }
    if (total < 2 || answer[0] != 0x5A) {
        fprintf(stderr, "probe: no answer frame to command %02X (%lu bytes)\n", command, total);
        return -1;
    }
    DWORD whole = 2u + answer[1] + 2u;
    if (whole > capacity) {
        fprintf(stderr, "probe: answer too long (%lu)\n", whole);
        return -1;
    }
    while (total < whole && ReadFile(port, answer + total, whole - total, &got, NULL) && got > 0) {
        total += got;
    }
    if (total != whole || Crc16CcittFalse(answer + 1, whole - 3) !=
                              ((unsigned)answer[whole - 2] << 8 | answer[whole - 1])) {
        fprintf(stderr, "probe: answer to %02X cut short or with a bad CRC\n", command);
        return -1;
    }
    return (int)total;
}

static int ProbeCom(void) {
    HANDLE port =
        CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "probe: COM1 does not open (%lu)\n", GetLastError());
        return 1;
    }
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    COMMTIMEOUTS timeouts = {50, 0, 1000, 0, 1000};
    if (!SetCommState(port, &dcb) || !SetCommTimeouts(port, &timeouts)) {
        fprintf(stderr, "probe: COM1 settings refused (%lu)\n", GetLastError());
        CloseHandle(port);
        return 1;
    }
    unsigned char answer[80];
    int length = Exchange(port, 0x00, answer, sizeof answer);
    if (length != 2 + 0x29 + 2 || answer[2] != 0x00) {
        fprintf(stderr, "probe: the capability answer is not the reader's\n");
        CloseHandle(port);
        return 1;
    }
    printf("probe: COM1 answers as \"%.16s\"\n", (const char*)answer + 3);

    const char* console = getenv("VELMORA_SIM_CONSOLE");
    FILE* commands = console ? fopen(console, "w") : NULL;
    if (!commands) {
        fprintf(stderr, "probe: VELMORA_SIM_CONSOLE (%s) does not open\n",
                console ? console : "unset");
        CloseHandle(port);
        return 1;
    }
    fputs("card em 0A0B0C 4660\n", commands);
    fclose(commands);
    /* The console reads its line while the line is quiet; ask until the card is there. */
    for (int attempt = 0; attempt < 50; ++attempt) {
        length = Exchange(port, 0x10, answer, sizeof answer);
        if (length == 2 + 6 + 2 && answer[2] == 0x00 && answer[3] == 0x0A && answer[4] == 0x0B &&
            answer[5] == 0x0C && answer[6] == 0x12 && answer[7] == 0x34) {
            printf("probe: the card laid through the console reads back\n");
            CloseHandle(port);
            return 0;
        }
        Sleep(100);
    }
    fprintf(stderr, "probe: the card laid through the console never read back\n");
    CloseHandle(port);
    return 1;
}

static int ProbeSound(const char* file) {
    char command[MAX_PATH + 64];
    char reason[256];
    snprintf(command, sizeof command, "open \"%s\" type waveaudio alias cue", file);
    MCIERROR error = mciSendStringA(command, NULL, 0, NULL);
    if (error == 0) {
        error = mciSendStringA("play cue wait", NULL, 0, NULL);
        mciSendStringA("close cue", NULL, 0, NULL);
    }
    if (error != 0) {
        mciGetErrorStringA(error, reason, sizeof reason);
        fprintf(stderr, "probe: %s does not play: %lu %s\n", file, (unsigned long)error, reason);
        return 1;
    }
    printf("probe: %s played\n", file);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "com") == 0) {
        return ProbeCom();
    }
    if (argc == 3 && strcmp(argv[1], "sound") == 0) {
        return ProbeSound(argv[2]);
    }
    fprintf(stderr, "usage: harness-probe com | sound FILE.WAV\n");
    return 2;
}

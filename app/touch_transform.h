#pragma once

// The controller's touch transform: six coefficients that map a raw touch position onto the
// panel, screen x = A * raw x + B * raw y + C and screen y = D * raw x + E * raw y + F, each a
// signed 16.16 fixed-point number held in a 32-bit register.

#include <QString>

#include <array>
#include <cstdint>

// A to F as the registers hold them (and as they are stored): the raw 32 bits.
typedef std::array<uint32_t, 6> TransformValues;

extern const char* const TRANSFORM_KEYS[6];      // "TransformA" … "TransformF"
extern const char* const TRANSFORM_REGISTERS[6]; // "__REG_TOUCH_TRANSFORM_A" … "_F"

double Transform_Coefficient(uint32_t bits); // the register bits as a signed 16.16 number

struct TransformMeaning {
    std::array<double, 6> coefficients; // signed 16.16, as numbers
    double scaleX, scaleY;              // pixels per raw unit of screen x and of screen y
    bool swapped;                       // screen x follows raw y and screen y raw x
    bool mirroredX, mirroredY;          // screen x (y) falls as its raw axis rises
    double determinant;                 // A * E - B * D
    QString unusable;                   // why the calibration cannot be used; empty if it can
};

// What a calibration means on a panel of that size.
TransformMeaning Transform_Describe(const TransformValues& values, int width, int height);

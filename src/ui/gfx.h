// The 2D drawing context: painters draw through it into the screen or an offscreen image.
//
// This first version fills and strokes axis-aligned rectangles in batched triangles, clipped and
// transformed the way elements are entered; paths, text and shading build on the same batch.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "plat/plat.h"

namespace ui {

struct rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Reads "#rrggbb", "#rgb" and "rgba(r, g, b, a)"; anything else is transparent black.
rgba parseColor(const std::string& s);

struct Ctx {
  plat::Image* screen = nullptr;
  // Clip rectangle in device pixels: x0, y0 inclusive, x1, y1 exclusive.
  double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  double k = 1, tx = 0, ty = 0;
  std::string fillStyle = "#000000", strokeStyle = "#000000";
  double lineWidth = 1;
  // A painter drew something that changes with time: the frame must not be skipped.
  bool live = false;

  void begin(plat::Image& target);
  void setClip(double x0, double y0, double x1, double y1);
  void clipScreen();
  void setTransform(double scale, double x, double y);
  void fillRect(double x, double y, double w, double h);
  void strokeRect(double x, double y, double w, double h);
  std::string paletteColor(int slot) const;
  void flush();

 private:
  void quad(double x0, double y0, double x1, double y1, rgba c);
  std::vector<plat::Vertex> verts;
  std::vector<uint32_t> idx;
  plat::ClipRect batchClip;
};

std::unique_ptr<Ctx> newCtx();

}  // namespace ui

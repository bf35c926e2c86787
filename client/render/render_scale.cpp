/* Real display size in, integer scale and virtual size out. */
#include "render/render_scale.h"

#include <algorithm>

int g_render_scale = 1;

RenderScale render_scale_for(int real_w, int real_h) {
    RenderScale r;
    r.scale = std::max(1, std::min(real_w / RENDER_SCALE_BASE_W, real_h / RENDER_SCALE_BASE_H));
    r.virtual_w = real_w / r.scale;
    r.virtual_h = real_h / r.scale;
    return r;
}

RenderScale render_scale_update(int real_w, int real_h) {
    const RenderScale r = render_scale_for(real_w, real_h);
    g_render_scale = r.scale;
    return r;
}

#version 440
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 colorMatrix;
    float qt_Opacity;
};
layout(binding = 1) uniform sampler2D lumaTexture;
layout(binding = 2) uniform sampler2D chromaTexture;
void main() {
    float y = texture(lumaTexture, texCoord).r;
    vec2 cbcr = texture(chromaTexture, texCoord).rg;
    vec3 rgb = clamp((colorMatrix * vec4(y, cbcr, 1.0)).rgb, 0.0, 1.0);
    fragColor = vec4(rgb * qt_Opacity, qt_Opacity);
}

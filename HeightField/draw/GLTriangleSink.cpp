/*
 * Forwards each call to one immediate-mode OpenGL call and keeps no state, so a context must be
 * current and vertices must come between BeginTriangles and EndTriangles.
 */
#include "GLTriangleSink.h"

#include <GL/gl.h>

void GLTriangleSink::SetMaterial(const float rgba[4]) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, rgba);
}

void GLTriangleSink::SetPickColour(unsigned char red, unsigned char green, unsigned char blue) {
    glColor3ub(red, green, blue);
}

void GLTriangleSink::BeginTriangles(long) { glBegin(GL_TRIANGLES); }

void GLTriangleSink::Normal(const float normal[3]) { glNormal3fv(normal); }

void GLTriangleSink::Vertex(const float position[3]) { glVertex3fv(position); }

void GLTriangleSink::EndTriangles() { glEnd(); }

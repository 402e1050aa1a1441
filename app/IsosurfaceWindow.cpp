#include "IsosurfaceWindow.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ColourSelectionPane.h"
#include "Colours.h"
#include "ConstructionScreen.h"
#include "ContourTreePane.h"
#include "FrameCapture.h"
#include "LogCollapsePane.h"
#include "Priority.h"
#include "WindowPixels.h"

namespace {

// The requested widths of the five columns add up to this: 720 + 100 + 400 + 420 + 200 = 1840.
// Change it together with them.
constexpr int kWindowWidth = 1840;
constexpr int kWindowHeight = 989;
constexpr unsigned int kDisplayMode = GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH;

// Alignments of rows and columns: 0 centres, 1 puts children against the top (row) or left (column).
constexpr int kCentred = 0;
constexpr int kAgainstStart = 1;

// A measure code, not a position: the constructor searches priorityValues for it.
constexpr long kStartMeasure = 2;  // "Volume"

// Under QUORLEX_TEST_HOOKS=1, after each redraw of the window once its frame is finished and
// shown (the renderer may rasterize only at the swap): what a test times an interaction to.
constexpr char kMsgFrameShown[] = "frame shown\n";

// Readouts, in the data's units.
constexpr char kMsgReadIsovalue[] = "Isovalue %.6g";
constexpr char kMsgReadSelected[] = "Selected %.6g";
constexpr char kMsgReadArcs[] = "Arcs %ld of %ld";
constexpr char kMsgReadBound[] = "Bound %.6g (%s)";
constexpr char kMsgReadArc[] = "Arc %ld: %.6g to %.6g";
constexpr char kMsgReadSamples[] = "%ld samples on the arc";
constexpr int kReadoutMargin = 10;  // pixels from a strip's side
constexpr int kReadoutLine = 28;    // pixels from one readout line to the next
constexpr char kMsgPromptSave[] = "Save layout as: %s_";
constexpr char kMsgPromptLoad[] = "Load layout from: %s_";
constexpr char kMsgPromptKeys[] = "Enter accepts, Escape cancels";
constexpr int kPromptWidth = 520, kPromptHeight = 84;  // pixels
constexpr int kReadoutSwatch = 20;                     // pixels, the selected arc's colour square
constexpr int kReadoutBaseline = 5;  // pixels from a 24-pixel row's bottom to the text's baseline

// The measure's name from its code, "" for an unknown code.
const char* MeasureName(long code) {
    for (int i = 0; i < kNumPriorityMeasures; ++i)
        if (priorityValues[i] == code) return priorityNames[i];
    return "";
}

void Text(int x, int y, const char* text) {
    glRasterPos2i(x, y);
    PrintString(text);
}

}  // namespace

IsosurfaceWindow::IsosurfaceWindow(int argc, char** argv, const char* title)
    : GLUTWindow(title, kWindowWidth, kWindowHeight, true, true, kDisplayMode, 1, 1, 1, 0, false) {
    // The volume's contour tree first, on a thread of its own while the window shows its progress
    // (and has no panes to press), then the panes. A failure passes on as before.
    HeightField* built = BuildShowingProgress([&] { return new HeightField(argc, argv); }, &reshaped);

    // Column 1: the 3D view, which owns the tree.
    isosurfaceColumn = new GLUTVertPane("Isosurface Column", this, 720, 989, true, true, kCentred);
    titleText = new GLUTStaticText(isosurfaceColumn, "Quorlex");
    isosurfacePane = new IsosurfacePane("Isosurface Pane", isosurfaceColumn, 720, 720, built, true, true);
    IsosurfacePane* view = isosurfacePane;
    HeightField* field = view->heightField;
    arcballRow = new GLUTHorizPane("Arcball Row", isosurfaceColumn, 720, 125, true, false, kCentred);
    rotationColumn = new GLUTVertPane("Rotation Column", arcballRow, 100, 125, false, false, kAgainstStart);
    rotator = new GLUTArcBall("Rotator", rotationColumn, view->rotation, nullptr);
    rotationText = new GLUTStaticText(rotationColumn, "Rotation");
    lightingColumn = new GLUTVertPane("Lighting Column", arcballRow, 100, 125, false, false, kAgainstStart);
    lightRotator = new GLUTArcBall("Light Rotator", lightingColumn, view->lightRotation, nullptr);
    lightingText = new GLUTStaticText(lightingColumn, "Lighting");
    view->SetArcBalls(rotator, lightRotator);
    zoomZScaleSliderColumn =
        new GLUTVertPane("Zoom/ZScale Slider Column", arcballRow, 420, 25, true, false, kCentred);
    zoomSliderRow =
        new GLUTHorizPane("Zoom Slider Row", zoomZScaleSliderColumn, 400, 25, true, false, kCentred);
    zoomSlider = new GLUTHorizSlider("Zoom Slider", zoomSliderRow, -2, 2, 400, 0, &view->zoom, nullptr);
    zoomLabelPane = new GLUTHorizPane("Zoom Label Pane", zoomSliderRow, 85, 25, false, false, kCentred);
    zoomText = new GLUTStaticText(zoomLabelPane, "Zoom");
    zScaleSliderRow =
        new GLUTHorizPane("Z Scale Slider Row", zoomZScaleSliderColumn, 400, 25, true, false, kCentred);
    zScaleSlider =
        new GLUTHorizSlider("Z Scale Slider", zScaleSliderRow, 0.1f, 4, 400, 0.9f, &view->zScale, nullptr);
    zScaleLabelPane =
        new GLUTHorizPane("Z Scale Label Pane", zScaleSliderRow, 85, 25, false, false, kCentred);
    zScaleText = new GLUTStaticText(zScaleLabelPane, "Z Scale");
    sliderFiller = new GLUTPane("Slider Filler", zoomZScaleSliderColumn, 400, 75, true, false);
    boxButtonRow = new GLUTHorizPane("Box Button Row", isosurfaceColumn, 720, 120, true, false, kCentred);
    checkBoxColumn =
        new GLUTVertPane("Check Box Column", boxButtonRow, 320, 120, false, false, kAgainstStart);
    colouredContoursBox = new GLUTCheckBox(checkBoxColumn, "Coloured Contours", &field->colouredContours,
                                           &view->contoursChanged, true);
    localContoursBox = new GLUTCheckBox(checkBoxColumn, "Local Contours", &view->useLocalContours,
                                        &view->contoursChanged, false);
    minimaNotMaximaBox = new GLUTCheckBox(checkBoxColumn, "Minima not Maxima", &view->minimaNotMaxima,
                                          &view->contoursChanged, false);
    deleteColumn = new GLUTVertPane("Delete Column", boxButtonRow, 320, 120, false, false, kAgainstStart);
    deleteSelectionButton =
        new GLUTTextButton(deleteColumn, "Delete Selection", view, kActionDeleteSelection);
    deleteComplementButton =
        new GLUTTextButton(deleteColumn, "Delete Complement", view, kActionDeleteComplement);
    restoreDeletedButton = new GLUTTextButton(deleteColumn, "Restore Deleted", view, kActionRestoreDeleted);
    fillerColumn = new GLUTVertPane("Filler Column", boxButtonRow, 10, 120, true, false, kCentred);

    // Column 2: the isovalue.
    isovalueColumn = new GLUTVertPane("Isovalue Column", this, 100, 989, false, true, kCentred);
    isovalueText = new GLUTStaticText(isovalueColumn, "Isovalue");
    isovalueSlider = new GLUTVertSlider("Isovalue Slider", isovalueColumn, 0, 1, 720, 0.9f, &view->isovalue,
                                        &view->contoursChanged);
    isovalueUpButton = new GLUTTextButton(isovalueColumn, "++", view, kActionIsovalueUp);
    isovalueDownButton = new GLUTTextButton(isovalueColumn, "--", view, kActionIsovalueDown);
    isovalueFiller = new GLUTPane("Isovalue Filler", isovalueColumn, 100, 165, false, false);

    // Column 3: the contour tree.
    contourTreeColumn = new GLUTVertPane("Contour Tree Column", this, 400, 989, false, true, kCentred);
    contourTreeText = new GLUTStaticText(contourTreeColumn, "Contour Tree");
    treeTopFiller = new GLUTPane("Tree Top Filler", contourTreeColumn, 400, 10, false, false);
    contourTreePane = new ContourTreePane("Contour Tree Pane", contourTreeColumn, 400, 700, field,
                                          &view->isovalue, &view->contoursChanged, view, false, true);
    treeMidFiller = new GLUTPane("Tree Mid Filler", contourTreeColumn, 400, 10, false, false);
    treeCheckRow = new GLUTHorizPane("Tree Check Row", contourTreeColumn, 400, 40, false, false, kCentred);
    showTreeBox = new GLUTCheckBox(treeCheckRow, "Show Tree", &contourTreePane->showTree, nullptr, false);
    colourTreeBox =
        new GLUTCheckBox(treeCheckRow, "Colour Tree", &contourTreePane->colourTree, nullptr, false);
    superarcColourText = new GLUTStaticText(contourTreeColumn, "Superarc Colour");
    colourSelector = new ColourSelectionPane("Colour Selector", contourTreeColumn, view,
                                             kActionColourSelection, &view->selectedColour);
    treeColumnFiller = new GLUTPane("Tree Column Filler", contourTreeColumn, 400, 21, false, false);
    dotLayoutButton = new GLUTTextButton(contourTreeColumn, "Dot Layout", view, kActionDotLayout);
    saveLayoutButton = new GLUTTextButton(contourTreeColumn, "Save Layout", view, kActionSaveLayout);
    loadLayoutButton = new GLUTTextButton(contourTreeColumn, "Load Layout", view, kActionLoadLayout);

    // Column 4: simplification.
    collapseColumn = new GLUTVertPane("Collapse Column", this, 420, 989, false, true, kCentred);
    simplificationText = new GLUTStaticText(collapseColumn, "Simplification");
    collapseTopFiller = new GLUTPane("Collapse Top Filler", collapseColumn, 420, 10, false, false);
    collapsePaneRow = new GLUTHorizPane("Collapse Pane Row", collapseColumn, 420, 700, false, true, kCentred);
    collapseLeftFiller = new GLUTPane("Collapse Left Filler", collapsePaneRow, 10, 700, false, true);
    collapsePane = new LogCollapsePane("Collapse Pane", collapsePaneRow, 420, 700, field, false, true);
    // The filler right of the curve carries the same name as the one on its left.
    collapseRightFiller = new GLUTPane("Collapse Left Filler", collapsePaneRow, 10, 700, false, true);
    collapseMidFiller = new GLUTPane("Collapse Mid Filler", collapseColumn, 420, 10, false, false);
    treeSizeSlider = new GLUTHorizSlider("Tree Size Slider", collapseColumn, 0, 1, 420, 0,
                                         &field->logTreeSize, &view->treeSizeChanged);
    collapseRow = new GLUTHorizPane("Collapse Row", collapseColumn, 420, 40, false, false, kCentred);
    fillerLeftmost = new GLUTPane("Filler Leftmost", collapseRow, 43, 40, false, false);
    treeSizeDownButton = new GLUTTextButton(collapseRow, "--", view, kActionSingleCollapse);
    fillerLeft = new GLUTPane("Filler Left", collapseRow, 43, 40, false, false);
    treeSizeText = new GLUTStaticText(collapseRow, "Tree Size");
    fillerRight = new GLUTPane("Filler Right", collapseRow, 43, 40, false, false);
    treeSizeUpButton = new GLUTTextButton(collapseRow, "++", view, kActionSingleUnCollapse);
    fillerRightmost = new GLUTPane("Filler Rightmost", collapseRow, 43, 40, false, false);
    collapseFiller = new GLUTHorizPane("Collapse Filler", collapseColumn, 420, 180, false, false, kCentred);
    // Inside the filler's free space: room for the readouts, then the capture button.
    captureColumn = new GLUTVertPane("Capture Column", collapseFiller, 420, 180, false, false, kAgainstStart);
    readoutFiller = new GLUTPane("Readout Filler", captureColumn, 420, 130, false, false);
    captureButton = new GLUTTextButton(captureColumn, "Capture Frame", view, kActionCaptureFrame);

    // Column 5: the simplification measure.
    measureColumn = new GLUTVertPane("Measure Column", this, 200, 989, false, true, kCentred);
    measureText = new GLUTStaticText(measureColumn, "Measure");
    measureSlider =
        new GLUTVertSlider("Measure Slider", measureColumn, 0, 1, 720, field->InitialLogPriorityBound(),
                           &field->logPriorityBound, &view->priorityBoundChanged);
    measureFiller = new GLUTPane("Measure Filler", measureColumn, 200, 61, false, false);
    // The radio group keeps its own copies; the tables are the one source of names and codes.
    const char* labels[kNumPriorityMeasures];
    int values[kNumPriorityMeasures];
    int startIndex = 0;
    for (int i = 0; i < kNumPriorityMeasures; ++i) {
        labels[i] = priorityNames[i];
        values[i] = (int)priorityValues[i];
        if (priorityValues[i] == kStartMeasure) startIndex = i;
    }
    measureChooser =
        new GLUTRadioGroup("Measure Chooser", measureColumn, "", kNumPriorityMeasures, labels, values,
                           startIndex, &view->collapsePriority, &view->collapsePriorityChanged);

    view->viewControls = {rotator, lightRotator, zoomSlider, zScaleSlider};

    // The widgets wrote their start values; the first redraw of the view applies all of them.
    view->contoursChanged = true;
    view->treeSizeChanged = true;
    view->priorityBoundChanged = true;
    view->collapsePriorityChanged = true;

    Reshape(kWindowWidth, kWindowHeight);
    // GLUT's first reshape, which lays the tree out a second time, came while the progress screen
    // was up: the second pass is made here.
    if (reshaped) Reshape(kWindowWidth, kWindowHeight);
    // `kill -USR1 PID` writes one frame of this window at its next redraw.
    InstallFrameCaptureSignal(windowID);
}

// Deletes none of the pane pointers: the tree owns the panes, and deleting them here too would
// free them twice.
IsosurfaceWindow::~IsosurfaceWindow() = default;

void IsosurfaceWindow::Display() {
    if (ConstructionScreenShown()) {
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawConstructionScreen(width, height);
        if (doubleBuffered) glutSwapBuffers();
        return;
    }
    // The toolkit's redraw with the swap held back, so that a requested frame is read from the
    // finished back buffer before it is shown.
    const bool swap = doubleBuffered;
    doubleBuffered = false;
    GLUTWindow::Display();
    doubleBuffered = swap;
    DrawReadouts();
    DrawPrompt();
    CaptureFrameIfRequested();
    if (swap) glutSwapBuffers();
    static const bool testHooks = [] {
        const char* value = std::getenv("QUORLEX_TEST_HOOKS");
        return value != nullptr && value[0] == '1';
    }();
    if (testHooks) {
        glFinish();
        std::printf("%s", kMsgFrameShown);
        std::fflush(stdout);
    }
}

void IsosurfaceWindow::Mouse(int button, int state, int x, int y) {
    GLUTWindow::Mouse(button, state, x, y);
    if (state == GLUT_UP && isosurfacePane->reducedStride > 1 && !isosurfacePane->ViewDragInProgress())
        glutPostRedisplay();
}

void IsosurfaceWindow::Reshape(int newWidth, int newHeight) {
    // Below the layout's own size the panes would overlap or get negative sizes (and GL refuse
    // their viewports): the window keeps at least that size and asks GLUT to give it back.
    const int keptWidth = std::max(newWidth, kWindowWidth), keptHeight = std::max(newHeight, kWindowHeight);
    GLUTWindow::Reshape(keptWidth, keptHeight);
    if (keptWidth != newWidth || keptHeight != newHeight) glutReshapeWindow(width, height);
    reshaped = true;
}

void IsosurfaceWindow::DrawReadouts() {
    HeightField& field = *isosurfacePane->heightField;
    const float low = field.MinHeight(), high = field.MaxHeight();
    const WindowPixels pixels(width, height);
    glColor3f(0, 0, 0);
    char line[128];

    // The title strip: the global isovalue left of the title, the selection's right of it.
    const int strip = titleText->bottom + kReadoutBaseline;
    std::snprintf(line, sizeof line, kMsgReadIsovalue, low + isosurfacePane->isovalue * (high - low));
    Text(isosurfaceColumn->left + kReadoutMargin, strip, line);
    const long selection = field.selectionArc;
    if (selection != -1) {
        std::snprintf(line, sizeof line, kMsgReadSelected, field.selectionValue);
        Text(titleText->left + titleText->width + 2 * kReadoutMargin, strip, line);
    }

    // Under the curve: the tree, the bound, the selected arc.
    int y = collapseFiller->bottom + collapseFiller->height - kReadoutLine + kReadoutBaseline;
    const int x = collapseFiller->left + kReadoutMargin;
    std::snprintf(line, sizeof line, kMsgReadArcs, field.nValidArcs, field.fullTreeSize);
    Text(x, y, line);
    y -= kReadoutLine;
    std::snprintf(line, sizeof line, kMsgReadBound, field.FindLogBound(field.logPriorityBound),
                  MeasureName(isosurfacePane->collapsePriority));
    Text(x, y, line);
    if (selection >= 0 && selection < field.nextSuperarc) {
        const Superarc& arc = field.superarcs[selection];
        y -= kReadoutLine;
        std::snprintf(line, sizeof line, kMsgReadArc, selection, *field.supernodes[arc.bottomID].value,
                      *field.supernodes[arc.topID].value);
        // The colour the arc has, and its contour will show once the selection is dropped: a
        // swatch click changes it here at once (the selected contour itself is drawn grey).
        const long colour = field.GetSuperarcColour(selection);
        const int square = y - kReadoutBaseline + 2;
        glRecti(x - 1, square - 1, x + kReadoutSwatch + 1, square + kReadoutSwatch + 1);
        if (colour >= 0 && colour < kPaletteSize) {
            glColor3fv(surface_colour[colour]);
            glRecti(x + 1, square + 1, x + kReadoutSwatch - 1, square + kReadoutSwatch - 1);
            glColor3f(0, 0, 0);
        }
        Text(x + kReadoutSwatch + kReadoutMargin, y, line);
        y -= kReadoutLine;
        std::snprintf(line, sizeof line, kMsgReadSamples, (long)arc.nodesOn);
        Text(x, y, line);
    }
}

void IsosurfaceWindow::KeyDown(unsigned char key, int x, int y) {
    if (isosurfacePane->PromptKey(key)) return;
    GLUTWindow::KeyDown(key, x, y);
}

void IsosurfaceWindow::DrawPrompt() {
    if (isosurfacePane->promptAction == 0) return;
    const WindowPixels pixels(width, height);
    // Over the middle of the tree column, a white box in a black frame.
    const int x = contourTreeColumn->left + (contourTreeColumn->width - kPromptWidth) / 2;
    const int y = contourTreePane->bottom + contourTreePane->height / 2 - kPromptHeight / 2;
    glColor3f(0, 0, 0);
    glRecti(x - 2, y - 2, x + kPromptWidth + 2, y + kPromptHeight + 2);
    glColor3f(1, 1, 1);
    glRecti(x, y, x + kPromptWidth, y + kPromptHeight);
    glColor3f(0, 0, 0);
    char line[320];
    std::snprintf(line, sizeof line,
                  isosurfacePane->promptAction == kActionSaveLayout ? kMsgPromptSave : kMsgPromptLoad,
                  isosurfacePane->promptName.c_str());
    Text(x + kReadoutMargin, y + kPromptHeight - kReadoutLine - kReadoutBaseline, line);
    Text(x + kReadoutMargin, y + kReadoutMargin + kReadoutBaseline, kMsgPromptKeys);
}

// IsosurfaceWindow: the program's one window, "Quorlex Demo", 1840 by 989 pixels, in five columns:
// the 3D view with its arcballs, zoom and contour controls; the isovalue slider; the contour tree
// with its colour chooser and layout buttons; the simplification curve with the tree-size
// controls; the simplification measure. Every widget is bound to the variable or command of the
// view it steers. The constructor builds the volume's contour tree (through the 3D view) before any
// later widget exists; a construction failure (an int) destroys what was built and passes on.
#pragma once

#include "GLUTArcBall.h"
#include "GLUTCheckBox.h"
#include "GLUTHorizPane.h"
#include "GLUTHorizSlider.h"
#include "GLUTRadioGroup.h"
#include "GLUTStaticText.h"
#include "GLUTTextButton.h"
#include "GLUTVertPane.h"
#include "GLUTVertSlider.h"
#include "GLUTWindow.h"
#include "IsosurfacePane.h"

class ContourTreePane;
class LogCollapsePane;
class ColourSelectionPane;

class IsosurfaceWindow : public GLUTWindow {
  public:
    // One pointer per pane, in creation order; the tree owns the panes.
    // Column 1: the 3D view.
    GLUTVertPane* isosurfaceColumn;
    GLUTStaticText* titleText;
    IsosurfacePane* isosurfacePane;
    GLUTHorizPane* arcballRow;
    GLUTVertPane* rotationColumn;
    GLUTArcBall* rotator;
    GLUTStaticText* rotationText;
    GLUTVertPane* lightingColumn;
    GLUTArcBall* lightRotator;
    GLUTStaticText* lightingText;
    GLUTVertPane* zoomZScaleSliderColumn;
    GLUTHorizPane* zoomSliderRow;
    GLUTHorizSlider* zoomSlider;
    GLUTHorizPane* zoomLabelPane;
    GLUTStaticText* zoomText;
    GLUTHorizPane* zScaleSliderRow;
    GLUTHorizSlider* zScaleSlider;
    GLUTHorizPane* zScaleLabelPane;
    GLUTStaticText* zScaleText;
    GLUTPane* sliderFiller;
    GLUTHorizPane* boxButtonRow;
    GLUTVertPane* checkBoxColumn;
    GLUTCheckBox* colouredContoursBox;
    GLUTCheckBox* localContoursBox;
    GLUTCheckBox* minimaNotMaximaBox;
    GLUTVertPane* deleteColumn;
    GLUTTextButton* deleteSelectionButton;
    GLUTTextButton* deleteComplementButton;
    GLUTTextButton* restoreDeletedButton;
    GLUTVertPane* fillerColumn;
    // Column 2: the isovalue.
    GLUTVertPane* isovalueColumn;
    GLUTStaticText* isovalueText;
    GLUTVertSlider* isovalueSlider;
    GLUTTextButton* isovalueUpButton;
    GLUTTextButton* isovalueDownButton;
    GLUTPane* isovalueFiller;
    // Column 3: the contour tree.
    GLUTVertPane* contourTreeColumn;
    GLUTStaticText* contourTreeText;
    GLUTPane* treeTopFiller;
    ContourTreePane* contourTreePane;
    GLUTPane* treeMidFiller;
    GLUTHorizPane* treeCheckRow;
    GLUTCheckBox* showTreeBox;
    GLUTCheckBox* colourTreeBox;
    GLUTStaticText* superarcColourText;
    ColourSelectionPane* colourSelector;
    GLUTPane* treeColumnFiller;
    GLUTTextButton* dotLayoutButton;
    GLUTTextButton* saveLayoutButton;
    GLUTTextButton* loadLayoutButton;
    // Column 4: simplification.
    GLUTVertPane* collapseColumn;
    GLUTStaticText* simplificationText;
    GLUTPane* collapseTopFiller;
    GLUTHorizPane* collapsePaneRow;
    GLUTPane* collapseLeftFiller;
    LogCollapsePane* collapsePane;
    GLUTPane* collapseRightFiller;
    GLUTPane* collapseMidFiller;
    GLUTHorizSlider* treeSizeSlider;
    GLUTHorizPane* collapseRow;
    GLUTPane* fillerLeftmost;
    GLUTTextButton* treeSizeDownButton;
    GLUTPane* fillerLeft;
    GLUTStaticText* treeSizeText;
    GLUTPane* fillerRight;
    GLUTTextButton* treeSizeUpButton;
    GLUTPane* fillerRightmost;
    GLUTHorizPane* collapseFiller;
    GLUTVertPane* captureColumn;  // in the filler: the readouts' room and the capture button
    GLUTPane* readoutFiller;
    GLUTTextButton* captureButton;
    // Column 5: the simplification measure.
    GLUTVertPane* measureColumn;
    GLUTStaticText* measureText;
    GLUTVertSlider* measureSlider;
    GLUTPane* measureFiller;
    GLUTRadioGroup* measureChooser;

    bool reshaped = false;  // a reshape (GLUT's or the constructor's own) has laid the window out

    IsosurfaceWindow(int argc, char** argv, const char* title);
    ~IsosurfaceWindow() override;
    // The toolkit's redraw, plus the frame that SIGUSR1 asked for (FrameCapture.h) before the swap.
    void Display() override;
    // The numbers behind the picture, drawn in free space of the panes: the isovalues in the data's
    // units in the title strip of the 3D view, the tree's size, the priority bound and the
    // selected arc under the simplification curve.
    void DrawReadouts();
    // The open layout prompt's text field, over the tree column.
    void DrawPrompt();
    // Keys go to the open text field first, then to the toolkit's routing.
    void KeyDown(unsigned char key, int x, int y) override;
    // The toolkit's layout, never below the window's own size; notes that a reshape came.
    void Reshape(int width, int height) override;
    // The toolkit's routing; a release that ends a drag drawn reduced asks for the full picture.
    void Mouse(int button, int state, int x, int y) override;
};

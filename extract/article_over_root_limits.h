// The limits record of the weighing of the semantic root against
// readability's article and of the story's extent in the answer
// (kArticleOverRoot), which the weighing (article_over_root.h), the
// extent (story_extent.h), the text's lines and blocks they read
// (story_text.h) and the story's line breaks (break_lines.h) share.
// Constants only: any thread may read them.
#pragma once

namespace quarn::extract {

// When the root of the prose descent or of the sections rule reads as
// plainly worse than readability's article of the same page, the article
// is taken instead, on a page laid out without sectioning elements (main,
// article, section, nav, header, footer, aside: the layouts of tables and
// plain blocks). There the root rules have no landmark to go by: the
// descent stops at the first wrapper whose other children (a sidebar, a
// teaser column, the masthead) hold prose of their own, and the sections
// rule takes a story's comments for the page's sections, where the
// readability scoring finds the story's own container.
struct ArticleOverRoot {
  // The article's words that must be found in the root's text: the extra
  // text of the root stands outside the article.
  double article_in_root = 0.85;
  // The root holds at least this many times the article's words.
  double root_over_article = 1.05;
  // Articles with fewer words are too little to judge by.
  int article_words = 50;
  // The most of the root's words outside the article that may stand
  // between the article's lines, as a share of the article's words: more
  // is a part of the story (a grid of cards it introduces) that the
  // article left out, not text around it.
  double between_article_lines = 0.2;
  // An article with emptied_entries or more entries of a list left without
  // words (a card of which readability's cleaning kept the picture alone,
  // its headline and summary gone) and more of them than the root has lost
  // those entries, which the root holds whole: it is no better answer.
  int emptied_entries = 3;
  // The most words of the root's lines before the article for its title
  // heading to be kept before it: a longer lead is a masthead's, not the
  // story's.
  int lead_words = 30;
  // Of a short lead only its headings go in front of the article: the title
  // line stays, its byline, date and share lines are no story text
  // (lead_headings_only).
  // Cells a data table of the root needs for the article to have to keep
  // it: a smaller one (a two-row poll, an image beside its caption) is no
  // table the story loses.
  int weighed_table_cells = 5;
  // The most words between the article's last line and a table of the root
  // for the table to belong to the story (its figures after its text).
  int table_after_words = 10;
  // The most words of a table row half of them link text that is a
  // ticker's headline rather than a row of the story's table.
  int ticker_row_words = 12;
  // A line reads as text when under this share of its words is link text
  // (a closing line: at most this share); a ticker's row holds this share
  // or more.
  double line_link_share = 0.5;
  // The fewest words of a root's line that can place the article in the
  // root: a shorter line (a menu entry) matches the article by chance.
  int anchor_line_words = 4;
  // Such a line is an anchor when this many fifths of its word pairs or
  // more are the article's.
  int anchor_pair_fifths = 4;
  // A shorter line of the article's words is an anchor when it is this
  // long (a paragraph of a script written without spaces).
  size_t anchor_line_bytes = 40;
  // An article of fewer words in a root of more than fragment_ratio times
  // its words is a fragment of the page readability's scoring picked (a
  // product's blurb above its details), not the story the root holds.
  int fragment_words = 100;
  double fragment_ratio = 3;
  // Where the root's words outside the article are fragment_link_share
  // link text or more (menus, archives, lists of other posts), the short
  // article is a short story among them, no fragment.
  double fragment_link_share = 0.4;
  // The most of the article's words, as a share, that a run of anchor lines
  // at either end of the article's span may hold and still stand apart from
  // the story: a notice or a credit line that readability kept beside the
  // story (sites the paper does not answer for, a line on the photos), with
  // more of the root's other words between it and the story than its own.
  // Its gap (a teaser list, a related box) stands outside the story, not
  // between its lines.
  double apart_anchor_share = 0.1;
  // A line of readability's article whose words are at least this share
  // link text is an entry of a list of other pages, not the story's text
  // that the root has to hold.
  double link_line_share = 0.5;
  // A root that holds under missed_story_share of those words of the
  // article and no paragraph of prose (a side column's lists and boxes,
  // which may outweigh a short post in words) misses the story:
  // readability's article of readability_paragraphs paragraphs of prose or
  // more is taken in its place.
  double missed_story_share = 0.5;
  // The story's extent (story_extent). The answer of the weighed branch
  // (the root, or readability's article) is the story's container, and
  // what a classic page sets in it before the story's first paragraph (a
  // section label, a date, a byline, an advertisement's table) and after
  // its last (share and print tools, related links, a copyright notice,
  // teaser headlines, a comment form) is the container's furniture: the
  // answer runs from the first block holding a paragraph of prose to the
  // last. A paragraph of prose is a line of at least prose_line_words
  // words, under half of them link text, that holds the end of a sentence.
  // Mode "clean" only: mode "complete" keeps such material (comment
  // forms, recirculation lists) on purpose.
  // The answer of a root that stands as it is (a landmark's, or any root
  // on a page with sectioning elements) ends with its story too: a
  // template's tags, author links, "follow us", sign-up and copyright
  // lines and lists of other stories after it go (story_extent on every
  // layout), and so do the template's dates, photo credits and labels
  // above its headline: of its lead only the blocks under the lead's last
  // heading (the story's own header: its date, byline, standfirst), the
  // grids of entries set as headings and a lead that names a price (a
  // shop's item, a listing) stay besides what any lead keeps. The pruning
  // has taken the readers' threads out, so what reads as a thread is the
  // page's own (a forum's replies) and is not cut. A product page's answer (as the pruning reads
  // it: its reviews and details are content) is left whole.
  int prose_line_words = 15;
  // After a standing root's story the tail stays when it holds this share
  // of the story's words of prose in plain words (lines that are neither
  // link entries nor headings: a shop's tab of items, a forum's short
  // replies), where a template's tail is mostly links (related stories,
  // tags, share and follow lines). It stays too when it holds code, a
  // heading over a block of closing_line_words plain words or more (a
  // section of the text's own, a grid's card with its blurb), or when the
  // story ends in a list that the tail goes on with, or when it opens with
  // a list of described_entries entries or more, each its link and then
  // closing_line_words plain words or more of its own (a handbook's
  // sub-pages, "Generics - Types which take parameters"), where a list of
  // other stories gives their titles alone.
  // It stays too when it is a list of posts alone: listed_posts headings
  // or more each wholly its link, with nothing between them but their
  // pictures (a page of posts under the line that presents them), where
  // the other stories after a story are a handful.
  double standing_tail_plain_share = 0.25;
  int described_entries = 3;
  int listed_posts = 8;
  // A one-line block next to the story's paragraphs that is a sentence of
  // at least this many words (a closing line, "No charges have been laid.",
  // or a short opening one), or a credit set wholly in emphasis, belongs to
  // the story; after the last paragraph a block of images alone (its last
  // picture) does too.
  int closing_line_words = 4;
  // Inside the story, a one-line block between two paragraphs of prose
  // that is a label of at most read_also_label_words words and one link to
  // another page, its text of read_also_link_words words or more and no
  // address ("Read also: [Title](…)", "[Title](…)"), points the reader to
  // another article: it is the template's, not the story's, in any
  // language (read_also_line, under story_extent).
  int read_also_label_words = 4;
  int read_also_link_words = 3;
  // Such a line whose link opens with the same two words as the links
  // opening read_also_sections lines or more of the story (itself among
  // them) is each section's own link (a landing page's "Learn more about
  // …" under each tool) and stays.
  int read_also_sections = 3;
  // The paragraphs of prose must hold at least this share of the answer's
  // words for it to read as a story: a listing or a shop's page with a
  // line of prose among its entries is left whole.
  double story_prose_share = 0.5;
  // A short story framed by long link lists is a story all the same
  // (framed_story): the guard above does not hold when the text has at
  // least framed_paragraphs paragraphs of prose in one run (headings,
  // pictures and closing lines between them) and its words outside the
  // run that are neither headings nor entries of link lists (lines
  // opening with a link or half link text: share tools, recent headlines
  // with their dates, an archive's months) are fewer than the run's prose.
  int framed_paragraphs = 2;
  // Of the lead (the blocks before the first paragraph) only the headings
  // (the title line), the story's pictures and the lines opening with
  // emphasis stay: a tagline or standfirst the writer set apart, or the
  // text's own credits, where a template's labels, dates, bylines, printer
  // and share lines, sponsored links and section boxes are plain, however
  // many words or headings they hold (lead_furniture). The lead stays whole
  // when it is text of its own: a table of contents (more than
  // lead_cut_words words, headings aside, at least lead_contents_share of
  // them links to places in the page), or a page that opens with its title
  // heading and a plain sentence under it (not in a list nor in emphasis,
  // of closing_line_words words or more) and holds two headings or more:
  // the text begins there and its sections follow.
  int lead_cut_words = 60;
  double lead_contents_share = 0.5;
  // A headed lead holds this many headings or more.
  int opened_lead_headings = 2;
  // A table of at least this many rows (of two cells or more, not a
  // ticker's headlines) after the last paragraph is the story's figures,
  // and what follows the paragraph stays; so it does after a heading of the
  // text's apparatus ("See also", "Notes", apparatusHeading), and when the
  // last paragraph or the line after it ends with a colon (it introduces
  // what follows). A tail of headings alone stays too.
  int story_table_rows = 3;
  // The fewest cells of the widest row of such a table.
  int story_table_cells = 2;
  // The readers' thread under the story (thread_cut). A comment thread set
  // as plain lines after a classic page's story is prose like the story's,
  // so the extent above runs on through it: the story ends before a line
  // that opens the thread (threadLabel: "Comments", "Comments are now
  // closed for this story", "Post a comment") or before the first of at
  // least thread_stamps signature lines (short lines opening with the same
  // word that hold a post's date and clock time, postStamp: "Posted by Ann
  // on January 10, 2008 5:58 PM"), when either comes after the story's
  // first paragraph.
  int thread_stamps = 3;
  // The readers' thread the root shows (thread_in_root). Readability's
  // scoring drops a thread's label and signatures as unlikely content but
  // may keep its posts beside the story, which then read as the story's
  // own paragraphs. When the article is taken over a root whose story is
  // followed by a thread (thread_cut), the article ends before its first
  // line found in the root's thread and nowhere before it (lines told
  // apart by their first thread_key_words words).
  int thread_key_words = 8;
  // Readability's own answer on a page laid out without sectioning
  // elements, where the semantic strategy found no root, is the story's
  // container as much as the weighed branch's answer, and is cut to the
  // story's extent the same way (readability_extent, mode "clean"), but
  // for the readers' thread: readability's scoring took out the blocks
  // named as comments already, and the signatures left in its answer are
  // its own entries' (a front page's posts with their bylines). Only a
  // text of readability_paragraphs paragraphs of prose or more reads as a
  // story there: a shop's item with a line of description above its
  // features, a page of formulas between headings are left whole.
  int readability_paragraphs = 3;
  // A block right after a picture, in the story or in its kept lead, that
  // says again the picture's alternative text or title (closing_line_words
  // words or more) is its caption, no story text (repeated_caption, mode
  // "clean"). So is a one-line block right after a picture of at most
  // caption_credit_words words that carries a picture's credit: a
  // copyright mark, "©" or "(C)", with the name after it
  // ("Stau © aremac / Clipdealer", "… / (C) Kab Niang"), or a credit label
  // closing it ("… (Foto: ABr)", "Photo by Ann on Unsplash").
  int caption_credit_words = 30;
  // At the story's top edge (in its lead, or with at most
  // dateline_prose_before paragraphs of prose before it: the standfirst),
  // a one-line block of at most dateline_words words that gives a date
  // with its clock time (datelineStamp: "17 April 2012 • 2:54pm",
  // "23.06.2016 um 16:14 Uhr - Author - 91 comments") is the story's
  // dateline and byline, no story text (story_extent, mode "clean").
  int dateline_words = 12;
  int dateline_prose_before = 1;
  // A classic page may set its story as line breaks (break_lines): in one
  // cell of a layout table, which the conversion writes as one Markdown
  // row, or in one block of lines ending in breaks, between the
  // container's other furniture (a section label, a date, share buttons,
  // a "More" list, teasers). Either is one block the extent cannot cut. A
  // table with a cell, or a block (no list nor quote), holding at least
  // break_paragraphs paragraphs of prose between its breaks is read as
  // blocks, one per line, when those lines hold break_share of the text's
  // words or more (the text is their container, not a post among others
  // that breaks its lines); when the extent cuts them, its answer is those
  // blocks, else the text stays as it was. Such a container sets its
  // teasers and promotions as lines of prose too, after the story's and
  // apart from them: the story is the run of paragraphs with the most
  // words of prose, runs parted by break_gap_lines lines or more in a row
  // that are no prose. In a cell the conversion writes the text's own
  // headings and list items as lines too: there only lines with no plain
  // words (share and tag links, a "More" link, spacer pictures, a
  // teaser's headline link) part them; in a block of breaks any line
  // does (a byline, a dateline, a comment form's label).
  int break_paragraphs = 2;
  int break_gap_lines = 3;
  double break_share = 0.5;
};
inline constexpr ArticleOverRoot kArticleOverRoot;

}  // namespace quarn::extract

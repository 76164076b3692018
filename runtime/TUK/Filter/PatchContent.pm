package TUK::Filter::PatchContent;

=head1 NAME

TUK::Filter::PatchContent - patches known modules so they work from a packed archive

=head1 SYNOPSIS

    TUK::Filter::PatchContent->new->apply(\$text, $source_path, 'XSLoader.pm');

=head1 DESCRIPTION

Some modules find their data or libraries next to their own file, or read
their own source; inside a packed executable those files live in the
archive or in the private directory instead. The table below rewrites the
few places that matter, keyed by the module's path relative to the library
root (the name it is stored under), compared without letter case. Every
text, patched or not, also loses a leading UTF-8 byte order mark.

C<apply(\$text, $file_name, $name)> changes the text in place and returns
it; C<$file_name> is not used. Each row of the table is a list of pairs
C<[from, to]>, I<from> being a literal text or a C<qr//>, applied in order
to every occurrence.

=cut

use strict;
use warnings;
require TUK::Filter;
our @ISA = ('TUK::Filter');

# diagnostics.pm reads perldiag.pod through a file handle; from an archive it
# gets the text of whichever member holds it and walks its paragraphs.
my $PERLDIAG_PARAGRAPHS = join '',
    'for (do { require TUK; require Config; my $tuk_pod; ',
    'for my $tuk_member ("lib/pod/perldiag.pod", "lib/Pod/perldiag.pod", ',
    '"lib/pod/perldiag-$Config::Config{version}.pod", ',
    '"lib/Pod/perldiag-$Config::Config{version}.pod", ',
    '"lib/pods/perldiag.pod", "lib/pods/perldiag-$Config::Config{version}.pod") ',
    '{ $tuk_pod = TUK::read_file($tuk_member); last if defined $tuk_pod } ',
    'map { "$_\n\n" } split /(?:\r?\n){2,}/, (defined $tuk_pod ? $tuk_pod : "") }) ';

# Tk's findINC looks for its files along @INC; first ask the program's own
# archive and hand back the extracted file.
my $TK_FIND_IN_ARCHIVE = join '',
    'require TUK; require TUK::Heavy; ',
    'for my $tuk_name ($file, $_[1]) { next unless defined $tuk_name; ',
    'my $tuk_member = TUK::untuk($0, $tuk_name, 1) or next; ',
    '(my $tuk_flat = $tuk_name) =~ s![/\\\\]!_!g; ',
    'return TUK::Heavy::_dl_extract($tuk_member, $tuk_flat, $tuk_flat); } ',
    'foreach $dir (@INC)';

my $SQL_DIALECTS = join '',
    'require TUK; my @dialects = (); ',
    'if (ref $TUK::LastAccessedTUK) { foreach my $tuk_member ($TUK::LastAccessedTUK->members) { ',
    'push @dialects, $1 if $tuk_member->fileName =~ m!\bSQL/Dialects/([^/]+)\.pm$!; } }';

my $CPUSPD_DLL = join '',
    'require TUK; require TUK::Heavy; TUK::untuk($0); ',
    'my $tuk_member = $TUK::LastAccessedTUK && ',
    '$TUK::LastAccessedTUK->memberNamed("lib/Win32/cpuspd.dll") or die $!; ',
    '($dll = TUK::Heavy::_dl_extract($tuk_member, "cpuspd.dll", "cpuspd.dll")) =~ s!\\\\!/!g;';

my %PATCHES = (
    'AutoLoader.pm' => [
        [ '$is_dosish = ' => q{$is_dosish = $^O eq 'cygwin' || } ],
    ],
    'MIME/Types.pm' => [
        [ 'File::Spec->catfile(dirname(__FILE__),' =>
          'File::Spec->catfile($ENV{TUK_TEMP}, qw(inc lib MIME),' ],
    ],
    'Mozilla/CA.pm' => [
        [ 'File::Spec->catfile(dirname(__FILE__), "CA", "cacert.pem")' =>
          'File::Spec->catfile($ENV{TUK_TEMP}, qw(inc lib Mozilla CA cacert.pem))' ],
    ],
    'Pod/Usage.pm' => [
        [ ' = $0' => ' = $ENV{TUK_0} || $0' ],
    ],
    'Spreadsheet/ParseExcel.pm' => [
        [ qr/^=cmmt\s+.*?^=cut\s*/sm => '' ],
    ],
    'SQL/Parser.pm' => [
        [ 'my @dialects;' => $SQL_DIALECTS ],
    ],
    'Tk.pm' => [
        [ 'foreach $dir (@INC)' => $TK_FIND_IN_ARCHIVE ],
    ],
    'Tk/Widget.pm' => [
        [ 'if (defined($name=$INC{"$pkg.pm"}))' =>
          'if (defined($name=$INC{"$pkg.pm"}) and !ref($name) and $name !~ m!^/loader/!)' ],
    ],
    'Win32/API/Type.pm' => [
        [ 'INIT ' => '' ],
    ],
    'Win32/SystemInfo.pm' => [
        [ '$dll .= "cpuspd.dll";' => $CPUSPD_DLL ],
    ],
    'XSLoader.pm' => [
        [ 'goto retry unless $module and defined &dl_load_file;' => 'goto retry;' ],
        [ 'goto \&XSLoader::bootstrap_inherit unless $module and defined &dl_load_file;' =>
          'goto \&XSLoader::bootstrap_inherit;' ],
    ],
    'diagnostics.pm' => [
        [ 'CONFIG: ' => 'CONFIG: if (0) ' ],
        [ 'if (eof(POD_DIAG)) ' => 'if (0 and eof(POD_DIAG)) ' ],
        [ 'close POD_DIAG' => '# close POD_DIAG' ],
        [ 'while (<POD_DIAG>) ' => $PERLDIAG_PARAGRAPHS ],
    ],
    'utf8_heavy.pl' => [
        [ '$list ||= eval { $caller->$type(); }' => '$list = eval { $caller->$type(); }' ],
        [ q{|| croak("Can't find $encoding character property definition via $caller->$type or $file.pl")} =>
          q{|| croak("Can't find $encoding character property definition via $caller->$type or $file.pl") unless $list;} ],
    ],
);

my %BY_LC_NAME = map { lc($_) => $PATCHES{$_} } keys %PATCHES;

sub apply {
    my ($self, $ref, $file_name, $name) = @_;
    $$ref =~ s/\A\xEF\xBB\xBF//;
    my $row = defined $name ? $BY_LC_NAME{lc $name} : undef;
    for my $pair (@{ $row || [] }) {
        my ($from, $to) = @$pair;
        if (ref $from eq 'Regexp') {
            $$ref =~ s/$from/$to/g;
        }
        else {
            $$ref =~ s/\Q$from\E/$to/g;
        }
    }
    return $$ref;
}

1;

#!/usr/bin/perl
# TUK::Filter::PatchContent: the byte order mark, the table lookup, and
# patched module texts that still compile and work.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..";
use Test::More;
use Config;
use Archive::Zip qw(:ERROR_CODES);
use TukTest qw(run_program scratch_dir slurp spit);
use TUK::Filter::PatchContent;

sub patched {
    my ($name, $text) = @_;
    TUK::Filter::PatchContent->new->apply(\$text, "/src/$name", $name);
    return $text;
}

sub compiles {
    my ($text, $what) = @_;
    my $dir = scratch_dir();
    my $file = spit("$dir/patched.pm", $text);
    my $r = run_program([ $^X, '-c', $file ]);
    is($r->{status}, 0, "$what compiles") or diag($r->{err});
}

subtest 'byte order mark' => sub {
    is(patched('Foo/Bar.pm', "\xEF\xBB\xBFpackage Foo::Bar;\n"), "package Foo::Bar;\n",
       'a module without a table row loses only the mark');
    is(patched('Foo/Bar.pm', "package Foo;\n\xEF\xBB\xBF\n"), "package Foo;\n\xEF\xBB\xBF\n",
       'a mark later in the text stays');
    my $text = "\xEF\xBB\xBFx";
    is(TUK::Filter::PatchContent->new->apply(\$text, 'f'), 'x', 'no name: the mark still goes and the text is returned');
};

subtest 'XSLoader: both forms, looked up without letter case' => sub {
    my $old = "goto retry unless \$module and defined &dl_load_file;\n";
    my $new = "goto \\&XSLoader::bootstrap_inherit unless \$module and defined &dl_load_file;\n";
    is(patched('xsloader.pm', $old), "goto retry;\n", 'older form, lower-case name');
    is(patched('XSLOADER.PM', $new), "goto \\&XSLoader::bootstrap_inherit;\n", 'newer form, upper-case name');
    is(patched('lib/XSLoader.pm', $old), $old, 'a name with a prefix is another name');
};

subtest 'literal and pattern rows' => sub {
    my @rows = (
        [ 'AutoLoader.pm', q{    $is_dosish = $^O eq 'dos';},
          q{    $is_dosish = $^O eq 'cygwin' || $^O eq 'dos';} ],
        [ 'Pod/Usage.pm', q{$opts{'-input'} = $0  unless 1;},
          q{$opts{'-input'} = $ENV{TUK_0} || $0  unless 1;} ],
        [ 'MIME/Types.pm', q{my $db = File::Spec->catfile(dirname(__FILE__), 'types.db');},
          q{my $db = File::Spec->catfile($ENV{TUK_TEMP}, qw(inc lib MIME), 'types.db');} ],
        [ 'Mozilla/CA.pm', q{return File::Spec->catfile(dirname(__FILE__), "CA", "cacert.pem");},
          q{return File::Spec->catfile($ENV{TUK_TEMP}, qw(inc lib Mozilla CA cacert.pem));} ],
        [ 'Tk/Widget.pm', q#if (defined($name=$INC{"$pkg.pm"})) {#,
          q#if (defined($name=$INC{"$pkg.pm"}) and !ref($name) and $name !~ m!^/loader/!) {# ],
        [ 'Win32/API/Type.pm', "INIT { a() }\nINIT { b() }\nINITIAL\n", "{ a() }\n{ b() }\nINITIAL\n" ],
        [ 'Spreadsheet/ParseExcel.pm', "a;\n=cmmt\nnotes\n=cut\n\nb;\n=cmmt x\n=cut\nc;\n", "a;\nb;\nc;\n" ],
        [ 'utf8_heavy.pl',
          q{$list ||= eval { $caller->$type(); } || croak("Can't find $encoding character property definition via $caller->$type or $file.pl");},
          q{$list = eval { $caller->$type(); } || croak("Can't find $encoding character property definition via $caller->$type or $file.pl") unless $list;;} ],
    );
    for my $row (@rows) {
        my ($name, $in, $want) = @$row;
        is(patched($name, $in), $want, $name);
    }
};

subtest "Debian's own modules still compile when patched" => sub {
    for my $name ('XSLoader.pm', 'diagnostics.pm', 'Pod/Usage.pm') {
        my ($path) = grep { -f } map { "$_/$name" } @INC;
        ok($path, "$name is installed") or next;
        my $text = slurp($path);
        my $out = patched($name, $text);
        isnt($out, $text, "$name is changed");
        compiles($out, $name);
    }
};

subtest 'patched diagnostics reads perldiag from the archive' => sub {
    my $pod = "$Config{privlibexp}/pod/perldiag.pod";
    plan skip_all => 'perldiag.pod is not installed' unless -f $pod;
    my ($path) = grep { -f } map { "$_/diagnostics.pm" } @INC;
    my $dir = scratch_dir();
    spit("$dir/diagnostics.pm", patched('diagnostics.pm', slurp($path)));
    # TUK::read_file stands in for the archive: only lib/Pod/perldiag.pod
    # exists, so the lookup has to go past lib/pod/perldiag.pod; its text is
    # marked so that the installed perldiag.pod cannot pass for it.
    my $r = run_program([ $^X, "-I$dir", '-e', <<"PERL" ]);
BEGIN {
    \$INC{'TUK.pm'} = __FILE__;
    sub TUK::read_file {
        return unless \$_[-1] eq 'lib/Pod/perldiag.pod';
        open my \$fh, '<', '$pod' or die \$!;
        local \$/;
        (my \$text = <\$fh>) =~ s/An undefined value was used/From the archive: an undefined value was used/;
        return \$text;
    }
}
use diagnostics;
my \$x;
my \$y = "a" . \$x;
PERL
    is($r->{status}, 0) or diag($r->{err});
    like($r->{err}, qr/\(W uninitialized\) From the archive: an undefined value was used/, 'the explanation comes from the pod text');
};

subtest 'rows that insert code' => sub {
    my $tk = patched('Tk.pm', <<'PERL');
package Tk;
use strict;
sub findINC
{
 my $file = join('/',@_);
 my $dir;
 $file  =~ s,::,/,g;
 foreach $dir (@INC)
  {
   my $path;
   return $path if (-e ($path = "$dir/$file"));
  }
 return undef;
}
1;
PERL
    like($tk, qr/TUK::untuk\(\$0, \$tuk_name, 1\).*_dl_extract.*foreach \$dir \(\@INC\)/s, 'Tk: archive first, then the old loop');
    compiles($tk, 'patched Tk findINC');

    my $sysinfo = patched('Win32/SystemInfo.pm', <<'PERL');
package Win32::SystemInfo;
use strict;
sub dll { my $dll = "C:/x/"; $dll .= "cpuspd.dll"; return $dll }
1;
PERL
    like($sysinfo, qr{memberNamed\("lib/Win32/cpuspd\.dll"\)}, 'SystemInfo: the member is looked up');
    compiles($sysinfo, 'patched Win32::SystemInfo');

    my $parser = patched('SQL/Parser.pm', <<'PERL');
package SQL::Parser;
use strict;
sub dialects { my @dialects; return @dialects }
1;
PERL
    compiles($parser, 'patched SQL::Parser');
    # The dialect list comes from the archive searched last.
    my $zip = Archive::Zip->new;
    $zip->addString('1;', $_) for qw(lib/SQL/Dialects/ANSI.pm lib/SQL/Parser.pm lib/SQL/Dialects/CSV.pm lib/SQL/Dialects/Sub/X.pm);
    local $INC{'TUK.pm'} = __FILE__;
    no warnings 'once';
    local $TUK::LastAccessedTUK = $zip;
    eval $parser or die $@;
    is_deeply([ SQL::Parser::dialects() ], [qw(ANSI CSV)], 'SQL::Parser finds the dialects in member order');
};

done_testing;

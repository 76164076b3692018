#!/usr/bin/perl
# Which member of its zip a packed program runs (script/main.pl, main.pl,
# members named after the program, members named by the first argument,
# which is then consumed), the two errors when none fits, and how the run
# ends: the exit convention "_TK_EXIT_(n)", die, exit and a plain end.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir);
use PackFixture qw(pack_program run_packed probe_script);

my $dir = scratch_dir();
my $n = 0;

# A member that says who it is and what arguments it got.
sub says { return qq{print "$_[0] ran with (", join(",", \@ARGV), ")\\n";\n} }

# [what, member names, packed file name, arguments, expected output or error]
my @choices = (
    ['script/main.pl first',  ['script/main.pl', 'main.pl', 'script/tool'], 'tool', ['x'],
     "script/main.pl ran with (x)\n"],
    ['then main.pl',          ['main.pl', 'script/tool'], 'tool', ['x'], "main.pl ran with (x)\n"],
    ['script/<program>',      ['script/tool', 'script/tool.pl'], 'tool', ['x'], "script/tool ran with (x)\n"],
    ['script/<program>.pl',   ['script/tool.pl', 'tool'], 'tool', ['x'], "script/tool.pl ran with (x)\n"],
    ['<program>',             ['tool', 'tool.pl'], 'tool', ['x'], "tool ran with (x)\n"],
    ['<program>.pl',          ['tool.pl', 'script/other'], 'tool', ['other'], "tool.pl ran with (other)\n"],
    ['script/<argument>',     ['script/other', 'script/other.pl'], 'tool', ['other', 'x'],
     "script/other ran with (x)\n"],
    ['script/<argument>.pl',  ['script/other.pl', 'other'], 'tool', ['other', 'x'], "script/other.pl ran with (x)\n"],
    ['<argument>',            ['other', 'other.pl'], 'tool', ['other', 'x'], "other ran with (x)\n"],
    ['<argument>.pl',         ['other.pl'], 'tool', ['other', 'x'], "other.pl ran with (x)\n"],
    ['no member for the argument', ['script/else.pl'], 'tool', ['other', 'x'],
     qr/\ATUK\.pm: Can't open perl script "other": No such file or directory at \S+ line \d+\.\n\z/],
    ['no member and no argument', ['script/else.pl'], 'tool', [], qr/\AUsage: (\S+) script_file_name\.\n\z/],
);

for my $row (@choices) {
    my ($what, $names, $output, $args, $expect) = @$row;
    my $case = "$dir/case-" . ++$n;
    mkdir $case or die;
    my $packed = pack_program($case, output => $output, zip => [ map { ($_ => says($_)) } @$names ]);
    my $r = run_packed($packed, args => $args, tmpdir => $case);
    if (ref $expect) {
        isnt $r->{status}, 0, "$what: fails";
        like $r->{err}, $expect, "$what: message";
        is $r->{out}, '', "$what: nothing runs";
        if ($r->{err} =~ /\AUsage: (\S+)/) {
            is join(' ', (stat $1)[0, 1]), join(' ', (stat $packed)[0, 1]), "$what: \$0 is the program";
        }
    }
    else {
        is $r->{out}, $expect, $what;
        is $r->{status}, 0, "$what: status 0" or diag $r->{err};
    }
}

subtest 'how a run ends' => sub {
    my $packed = pack_program("$dir", zip => [ 'script/main.pl' => probe_script() ], output => 'ends');
    # [words for the probe, exit status, standard error]
    my @endings = (
        ['tkexit=3',                     3,   ''],
        ['die=_TK_EXIT_(7) at the end',  7,   ''],
        ['die=_TK_EXIT_(x)' . "\n",      255, "_TK_EXIT_(x)\n"],
        ['die=boom' . "\n",              255, "boom\n"],
        ['die=boom',                     255, qr/\Aboom at script\/main\.pl line \d+\.\n\z/],
        ['exit=5',                       5,   ''],
        ['print=',                       0,   ''],
    );
    for my $ending (@endings) {
        my ($word, $status, $err) = @$ending;
        my $r = run_packed($packed, args => ['print=partial', $word], tmpdir => "$dir");
        (my $label = $word) =~ s/\n/\\n/g;
        ok $status == 255 ? $r->{status} != 0 : $r->{status} == $status, "$label: status $status"
            or diag "status $r->{status}: $r->{err}";
        ref $err ? like($r->{err}, $err, "$label: message") : is($r->{err}, $err, "$label: message");
        like $r->{out}, qr/partial/, "$label: what the program printed before stays";
        unlike $r->{out}, qr/^end\t/m, "$label: the probe did not go on" unless $word eq 'print=';
    }
};

done_testing;
